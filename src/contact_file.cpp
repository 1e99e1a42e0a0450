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

// Any odd numbers do, as long as they differ: SHA-512's first round
// constants, made odd.
constexpr std::array<std::uint64_t, 8> word_keys{
    0x428a2f98d728ae23, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbd,
    0x3956c25bf348b539, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8119,
};

// The record's bytes from `offset`, `size` of them, as one number.
[[nodiscard]] std::uint64_t word_at(const contact_record& record, std::size_t offset, std::size_t size) noexcept
{
    const std::span<const char> bytes{reinterpret_cast<const char*>(&record), record_size};
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.subspan(offset, size).data(), size);
    return word;
}

// A record's bytes folded into one number: each of its 64-bit words, and
// the 4 bytes left, times a key of its own, summed, all modulo 2^64. A word
// changed by anything changes its product by a multiple of an odd key,
// which is never zero modulo 2^64: so it changes the sum. Eight products a
// record, and none waits on another.
[[nodiscard]] std::uint64_t folded(const contact_record& record) noexcept
{
    constexpr std::size_t whole_words = record_size / sizeof(std::uint64_t);
    static_assert(whole_words + 1 == word_keys.size());
    std::uint64_t sum = 0;
    for (std::size_t word = 0; word < whole_words; ++word) {
        sum += word_at(record, word * sizeof(std::uint64_t), sizeof(std::uint64_t)) * word_keys.at(word);
    }
    const std::size_t rest = whole_words * sizeof(std::uint64_t);
    return sum + word_at(record, rest, record_size - rest) * word_keys.at(whole_words);
}

}  // namespace

void records_digest::add(std::span<const contact_record> records) noexcept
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
