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

// What is done with records read back, handed on a batch at a time, in
// order; a failure stops the reading.
using records_handler = std::function<std::error_code(std::span<const contact_record>)>;

// How reading records back ended: the data file's own failure, if any,
// and the handler's, if it stopped the reading.
struct read_back_result {
    std::error_code records;
    std::error_code handler;
};

}  // namespace rubrica
