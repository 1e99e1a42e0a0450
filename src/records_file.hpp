#pragma once

// The data file: the contacts of one run, written as they are entered and
// read back for the page.

#include "contact_file.hpp"
#include "platform/file_system.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <system_error>

namespace rubrica {

inline constexpr const char* data_file_name = "prova";

// A failed file operation: which file, and the reason.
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

// Large blocks mean few system calls.
using io_block = std::array<char, std::size_t{64} * 1024>;

// What is done with the records read back, handed on a batch at a time, in
// order; a failure stops the reading.
using records_handler = std::function<std::error_code(std::span<const contact_record>)>;

// How reading the records back ended: the data file's own failure, if any,
// and the handler's, if it stopped the reading.
struct read_back_result {
    std::error_code records;
    std::error_code handler;
};

// Reads back from the start of `data` the records that `stored` tells of,
// handed to `each`, and leaves `data` at its start. A file that no longer
// holds those very records fails, "shorter" or "changed", after the
// records it did give.
[[nodiscard]] read_back_result read_back_records(std::FILE* data, const records_tally& stored,
                                                 const records_handler& each);

// The data file of one run, from being held to being closed: written and
// read back through one stream, with a tally of what the run stored.
class records_file {
public:
    records_file() = default;
    records_file(const records_file&) = delete;
    records_file& operator=(const records_file&) = delete;
    records_file(records_file&&) = delete;
    records_file& operator=(records_file&&) = delete;
    ~records_file() = default;

    // Opens the data file, held against other runs, checks it against the
    // program's own output, then empties it. Which file failed, and why.
    [[nodiscard]] std::optional<file_failure> open();

    // Writes the record as one block and flushes it, so an entered contact
    // is on disk even if the program is killed right after; then it counts.
    [[nodiscard]] std::error_code append(const contact_record& record) noexcept;
    [[nodiscard]] const records_tally& stored() const noexcept { return stored_; }

    // What was appended since the last sync, on stable storage; nothing to
    // do where nothing was. False once a sync has failed: after that the
    // system may already have dropped what it was given, so nothing more
    // may be taken as stored, and no record more is appended.
    [[nodiscard]] bool sync() noexcept;
    [[nodiscard]] std::error_code sync_failure() const noexcept { return sync_failure_; }

    // The run's records read back, as read_back_records does. A device, as
    // /dev/null for contacts thrown away on purpose, gives none back.
    [[nodiscard]] read_back_result read_back(const records_handler& each);

    // This file, told apart from every other; none for a device.
    [[nodiscard]] std::optional<platform::file_identity> identity() const noexcept;

    // Closed, the file is no longer held.
    [[nodiscard]] std::error_code close() noexcept;
    // After a failed append: closed, then cut back to the records written
    // whole, through a descriptor of its own, whatever stands at its name by then.
    void close_after_failure() noexcept;

private:
    platform::stream_handle data_;
    records_tally stored_;
    std::error_code sync_failure_;
    bool appended_since_sync_ = false;
    io_block stream_buffer_{};
};

// The records are never written over by the page or by the program's own
// output: a name, or a redirection, that makes one of them the data file is
// refused before anything is emptied. Devices are no files: /dev/null may be both.
[[nodiscard]] std::optional<file_failure> shared_with_the_records(const char* page_name) noexcept;

// Whether a standard stream is the data file, which must get nothing of the program's.
[[nodiscard]] bool is_the_records(int standard_stream) noexcept;

}  // namespace rubrica
