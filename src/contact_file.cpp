#include "contact_file.hpp"

#include <array>
#include <cstring>

namespace rubrica {

std::string_view field_text(const contact_field& field) noexcept
{
    const void* terminator = std::memchr(field.data(), '\0', field_text_max);
    const std::size_t length =
        terminator == nullptr ? field_text_max : static_cast<std::size_t>(static_cast<const char*>(terminator) - field.data());
    return {field.data(), length};
}

void records_tally::add(const contact_record& record) noexcept
{
    // Word by word, each mixed in and multiplied, so that a byte changed or
    // moved anywhere in the run's records changes a digest.
    constexpr std::uint64_t prime = 0x100000001b3U;
    std::array<std::uint64_t, (record_size + 7) / 8> words{};
    std::memcpy(words.data(), &record, record_size);
    for (std::size_t word = 0; word < words.size(); ++word) {
        std::uint64_t& digest = digests_.at(word % digests_.size());
        digest = (digest ^ words.at(word)) * prime;
    }
    ++count_;
}

}  // namespace rubrica
