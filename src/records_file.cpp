#include "records_file.hpp"

#include "shared_folder.hpp"
#include "platform/messages.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace rubrica {

namespace {

[[nodiscard]] file_failure same_file_as_records(const char* what) noexcept
{
    return file_failure{what, make_error_code(data_file_error::same_file)};
}

// A standard stream that is the records' file, told as the failure it is.
[[nodiscard]] std::optional<file_failure> standard_stream_of(std::optional<platform::file_identity> records) noexcept
{
    if (platform::same_regular_file(records, platform::identity_of(platform::standard_output))) {
        // TRANSLATORS: in place of a file's name: "rubrica: standard output: the same file as prova".
        return same_file_as_records(platform::translated("standard output"));
    }
    if (platform::same_regular_file(records, platform::identity_of(platform::standard_error))) {
        // TRANSLATORS: in place of a file's name: "rubrica: standard error: the same file as prova".
        return same_file_as_records(platform::translated("standard error"));
    }
    return std::nullopt;
}

}  // namespace

records_batch records_reader::next_batch(std::span<contact_record> batch) noexcept
{
    if (ended_) {
        return {};
    }
    // Whatever the stream holds back is written first. Then the file under
    // it is read straight into the batch, many records at a time, not
    // through the stream's buffer, a copy less.
    if (!started_) {
        started_ = true;
        if (const std::error_code failure = platform::rewind_stream(data_)) {
            ended_ = true;
            return {0, failure};
        }
    }
    const std::size_t wanted = std::min(batch.size(), stored_.count() - read_back_.count());
    if (wanted == 0) {
        ended_ = true;
        return {0, read_back_ == stored_ ? std::error_code{} : make_error_code(data_file_error::changed)};
    }
    const platform::block_read read =
        platform::read_file_at(platform::descriptor_of(data_), read_back_.count() * record_size,
                               {reinterpret_cast<char*>(batch.data()), wanted * record_size});
    const std::size_t whole = read.size / record_size;
    read_back_.add(batch.first(whole));
    if (read.failure || whole < wanted) {
        ended_ = true;
        return {whole, read.failure ? read.failure : make_error_code(data_file_error::shrank)};
    }
    return {whole, {}};
}

namespace {

// Why the data file could not be opened and held: another run holds it
// (EWOULDBLOCK), or another program (EBUSY, as Windows tells one), or the
// system's own reason.
[[nodiscard]] std::error_code refusal_of(const std::error_code& failure) noexcept
{
    if (failure == std::errc::operation_would_block) {
        return make_error_code(data_file_error::in_use);
    }
    if (failure == std::errc::device_or_resource_busy) {
        return make_error_code(data_file_error::held_by_another_program);
    }
    return failure;
}

// The data file at the end of its walk, held against other runs. Only a
// file of records is held: a device such as /dev/null is the whole
// machine's, and holding it would turn away every other run that throws
// its contacts away there, in any folder.
[[nodiscard]] platform::opened_file open_and_hold(path_end& end) noexcept
{
    platform::opened_file opened = follow_path_to_records(data_file_name, end);
    if (!opened.failure && platform::status_of(opened.file).kind == platform::file_kind::regular) {
        if (const std::error_code held = platform::lock_against_others(opened.file)) {
            platform::close_file(opened.file);
            opened = {-1, held};
        }
    }
    return opened;
}

}  // namespace

std::optional<file_failure> records_file::open()
{
    // Not emptied before it is held: until then the file is another run's.
    path_end end;
    const platform::opened_file opened = open_and_hold(end);
    if (opened.failure) {
        return file_failure{data_file_name, refusal_of(opened.failure)};
    }
    platform::opened_stream stream = platform::stream_of(opened.file, "r+b");
    if (stream.failure) {
        return file_failure{data_file_name, stream.failure};
    }
    data_ = std::move(stream.stream);
    // Again on what was opened, which no link made meanwhile can change.
    const int file = platform::descriptor_of(data_.get());
    if (std::optional<file_failure> shared = standard_stream_of(platform::identity_of(file))) {
        return shared;
    }
    if (const std::error_code failure = platform::buffer_stream(data_.get(), stream_buffer_)) {
        return file_failure{data_file_name, failure};
    }
    // Nothing to empty in a file that has no size, as a device.
    const platform::file_status status = platform::status_of(file);
    std::error_code failure = status.failure;
    if (!failure && status.kind == platform::file_kind::regular) {
        failure = platform::cut_to(file, 0);
    }
    if (failure) {
        return file_failure{data_file_name, failure};
    }
    // A new file's name, on stable storage in the folder it was made in,
    // before any record is taken as stored.
    if (opened.created) {
        if (failure = platform::sync_folder(end.folder); failure) {
            return file_failure{data_file_name, failure};
        }
    }
    return std::nullopt;
}

std::error_code records_file::append(const contact_record& record) noexcept
{
    if (sync_failure_) {
        return sync_failure_;
    }
    std::error_code failure = platform::write_all(data_.get(), {reinterpret_cast<const char*>(&record), record_size});
    if (!failure) {
        failure = platform::flush(data_.get());
    }
    if (!failure) {
        stored_.add(record);
        appended_since_sync_ = true;
    }
    return failure;
}

std::error_code records_file::sync() noexcept
{
    if (data_ && !sync_failure_ && appended_since_sync_) {
        sync_failure_ = platform::sync_file(platform::descriptor_of(data_.get()));
        appended_since_sync_ = false;
    }
    return sync_failure_;
}

records_reader records_file::read_back() noexcept
{
    const bool gives_back = platform::status_of(platform::descriptor_of(data_.get())).kind == platform::file_kind::regular;
    return records_reader{data_.get(), gives_back ? stored_ : records_digest{}};
}

std::optional<platform::file_identity> records_file::identity() const noexcept
{
    return platform::identity_of(platform::descriptor_of(data_.get()));
}

std::error_code records_file::close() noexcept
{
    return platform::close_stream(std::move(data_));
}

// A file of 150 bytes with 60-byte records is cut to 120, which drops the 30 bytes of an
// unfinished one.
void records_file::close_after_failure() noexcept
{
    if (!data_) {
        return;
    }
    // Duplicated first, because closing the stream takes its own descriptor with it.
    const platform::opened_file kept = platform::duplicate(platform::descriptor_of(data_.get()));
    data_.reset();
    if (kept.failure) {
        return;
    }
    // Closing may still write part of a record, so the cut comes after it.
    // Whatever it gives: the failure that led here is the one told.
    if (const platform::file_status status = platform::status_of(kept.file);
        !status.failure && status.kind == platform::file_kind::regular) {
        (void)platform::cut_to(kept.file, status.size - status.size % record_size);
    }
    platform::close_file(kept.file);
}

std::optional<file_failure> shared_with_the_records(const char* page_name) noexcept
{
    const std::optional<platform::file_identity> records = platform::identity_of(data_file_name);
    if (platform::same_regular_file(records, platform::identity_of(page_name))) {
        return same_file_as_records(page_name);
    }
    return standard_stream_of(records);
}

bool is_the_records(int standard_stream) noexcept
{
    return platform::same_regular_file(platform::identity_of(standard_stream), platform::identity_of(data_file_name));
}

}  // namespace rubrica
