#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace rubrica {

inline constexpr std::size_t field_size = 20;
// One byte of every field is kept for the terminator.
inline constexpr std::size_t field_text_max = field_size - 1;

using contact_field = std::array<char, field_size>;

// The on-disk layout: three zero-terminated fields, no header, no padding.
struct contact_record {
    contact_field nome;
    contact_field cognome;
    contact_field eta;
};

inline constexpr std::size_t record_size = 60;
static_assert(sizeof(contact_record) == record_size);

// The field's text up to its terminator, never longer than field_text_max,
// even when a damaged file leaves the terminator out.
[[nodiscard]] std::string_view field_text(const contact_field& field) noexcept;

// What one run has stored: how many records, and a digest of their bytes in
// order, so that a file cut or rewritten by someone else since is told apart
// from the run's own records. Not proof against a forger, only against accidents.
class records_digest {
public:
    void add(std::span<const contact_record> records) noexcept;
    void add(const contact_record& record) noexcept { add(std::span{&record, 1}); }
    [[nodiscard]] std::size_t count() const noexcept { return count_; }
    [[nodiscard]] bool operator==(const records_digest&) const noexcept = default;

private:
    std::size_t count_ = 0;
    std::uint64_t digest_ = 0xcbf29ce484222325U;
};

// Large blocks mean few system calls.
using io_block = std::array<char, std::size_t{64} * 1024>;

// A batch of records read back: how many were given, and the data file's
// failure, which comes after the records it did give.
struct records_batch {
    std::size_t count = 0;
    std::error_code failure;
};

}  // namespace rubrica
