#include "contact_file.hpp"

#include <array>
#include <cstring>
#include <numeric>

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
    // moved anywhere in the run's records changes the digest.
    constexpr std::uint64_t prime = 0x100000001b3U;
    std::array<std::uint64_t, (record_size + 7) / 8> words{};
    std::memcpy(words.data(), &record, record_size);
    digest_ = std::accumulate(words.begin(), words.end(), digest_,
                              [](std::uint64_t digest, std::uint64_t word) { return (digest ^ word) * prime; });
    ++count_;
}

}  // namespace rubrica
