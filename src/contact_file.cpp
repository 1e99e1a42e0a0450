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

namespace {

// Any numbers but zero do, as long as they differ: SHA-256's first round
// constants, made odd.
constexpr std::array<std::uint32_t, 16> word_keys{
    0x428a2f99, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a5, 0xab1c5ed5,
    0xd807aa99, 0x12835b01, 0x243185bf, 0x550c7dc3, 0x72be5d75, 0x80deb1ff, 0x9bdc06a7, 0xc19bf175,
};

// A record's bytes folded into one number: each of its 32-bit words times
// a key of its own, in 64 bits, summed. The products don't wait on each
// other, so compilers make vector code of them. A word changed by anything
// changes its product by less than 2^64, and never by nothing, as its key
// isn't zero: so it changes the sum.
[[nodiscard]] std::uint64_t folded(const contact_record& record) noexcept
{
    std::array<std::uint32_t, word_keys.size()> words{};
    static_assert(sizeof words >= record_size);
    std::memcpy(words.data(), &record, record_size);
    std::uint64_t sum = 0;
    for (std::size_t word = 0; word < words.size(); ++word) {
        sum += std::uint64_t{words.at(word)} * word_keys.at(word);
    }
    return sum;
}

}  // namespace

void records_tally::add(std::span<const contact_record> records) noexcept
{
    // Record by record, in order, each folded in and multiplied by an odd
    // number, after which no two digests are alike: a record changed
    // anywhere changes the digest, and records moved almost surely do.
    constexpr std::uint64_t prime = 0x100000001b3U;
    digest_ = std::accumulate(records.begin(), records.end(), digest_, [](std::uint64_t digest, const contact_record& record) {
        return (digest ^ folded(record)) * prime;
    });
    count_ += records.size();
}

}  // namespace rubrica
