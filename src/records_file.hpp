#pragma once

// The data file: the contacts of one run, written as they are entered and
// read back for the page.

#include "contact_file.hpp"
#include "file_failure.hpp"
#include "platform/file_system.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>

namespace rubrica {

// Reads back, from the start of `data`, the records that `stored` tells
// of, a batch at a time. A file that no longer holds those very records
// fails, "shorter" or "changed", after the records it did give.
class records_reader {
public:
    records_reader(std::FILE* data, const records_digest& stored) noexcept : data_{data}, stored_{stored} {}

    // The next records into `batch`, as many as fit; none at the end, or
    // after a failure, which comes once.
    [[nodiscard]] records_batch next_batch(std::span<contact_record> batch) noexcept;

private:
    std::FILE* data_;
    records_digest stored_;
    records_digest read_back_;
    bool started_ = false;
    bool ended_ = false;
};

// The data file of one run, from being held to being closed: written and
// read back through one stream, with a digest of what the run stored.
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

    // Writes the record as one block and flushes it to the system, so an
    // entered contact outlives the program killed right after (a power loss
    // is what sync() is for); then it counts.
    [[nodiscard]] std::error_code append(const contact_record& record) noexcept;
    [[nodiscard]] const records_digest& stored() const noexcept { return stored_; }

    // What was appended since the last sync, on stable storage; nothing to
    // do where nothing was. Once a sync has failed, that failure for good:
    // after it the system may already have dropped what it was given, so
    // nothing more may be taken as stored, and no record more is appended.
    [[nodiscard]] std::error_code sync() noexcept;

    // A reader of the run's records, from the start. A device, as /dev/null
    // for contacts thrown away on purpose, gives none back.
    [[nodiscard]] records_reader read_back() noexcept;

    // This file, told apart from every other; none for a device.
    [[nodiscard]] std::optional<platform::file_identity> identity() const noexcept;

    // Closed, the file is no longer held.
    [[nodiscard]] std::error_code close() noexcept;
    // After a failed append: closed, then cut back to the records written
    // whole, through a descriptor of its own, whatever stands at its name by then.
    void close_after_failure() noexcept;

private:
    platform::stream_handle data_;
    records_digest stored_;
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
