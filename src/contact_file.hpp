#pragma once

#include "platform/system_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

namespace rubrica {

inline constexpr const char* data_file_name = "prova";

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

struct file_closer {
    void operator()(std::FILE* file) const noexcept;
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Null on failure, with errno telling why.
[[nodiscard]] file_handle open_file(const char* path, const char* mode) noexcept;

// Closing flushes, so its result matters as much as a write's.
[[nodiscard]] std::error_code close_file(file_handle file) noexcept;

// Writes the record as one block and flushes it, so an entered contact is
// on disk even if the program is killed right after.
[[nodiscard]] std::error_code append_record(std::FILE* file, const contact_record& record) noexcept;

// What one run has stored: how many records, and a digest of their bytes in
// order, so that a file cut or rewritten by someone else since is told apart
// from the run's own records. Not proof against a forger, only against accidents.
class records_tally {
public:
    void add(const contact_record& record) noexcept;
    [[nodiscard]] std::size_t count() const noexcept { return count_; }
    [[nodiscard]] bool operator==(const records_tally&) const noexcept = default;

private:
    std::size_t count_ = 0;
    std::uint64_t digest_ = 0xcbf29ce484222325U;
};

enum class read_result { record, end, error };

// Reads one whole record as one block; a partial record at the end counts as the end.
[[nodiscard]] read_result read_record(std::FILE* file, contact_record& record) noexcept;

// A failed file operation: which file, and the system's reason.
struct file_failure {
    const char* file = nullptr;
    std::error_code reason;
};

// Why the data file can't be used, where the system has no reason of its own.
enum class data_file_error { in_use = 1, shrank, changed, same_file };
[[nodiscard]] std::error_code make_error_code(data_file_error error) noexcept;

// The reason as one line of text, without allocating: it is told when
// memory may have run out too.
[[nodiscard]] const char* reason_text(const std::error_code& reason) noexcept;

}  // namespace rubrica
