#include "program_flow.hpp"

#include "command_line.hpp"
#include "contact_file.hpp"
#include "entry_dialogue.hpp"
#include "html_report.hpp"
#include "platform/data_file_claim.hpp"
#include "platform/file_access.hpp"
#include "platform/page_opener.hpp"
#include "platform/standard_streams.hpp"
#include "platform/start_up.hpp"
#include "platform/terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace rubrica {

namespace {

// Not a failure: the page is there, and can be opened by hand. Told by its
// full path, or by its name where that can't be had, not even for memory:
// the run has done its work by now.
void tell_where_the_page_is(std::ostream* errors)
{
    if (errors == nullptr) {
        return;
    }
    *errors << "rubrica: " << page_file_name << ": written, but no browser opened it: ";
    try {
        std::error_code no_full_path;
        const std::filesystem::path page = std::filesystem::absolute(page_file_name, no_full_path);
        if (!no_full_path) {
            const std::u8string where = page.u8string();
            *errors << std::string_view{reinterpret_cast<const char*>(where.data()), where.size()} << '\n';
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    *errors << page_file_name << '\n';
}

// Everything the run allocates, taken in one piece before any file is
// touched, so that a run short of memory stops before it has changed anything.
struct run_memory {
    platform::screen_buffer screen_bytes;
    platform::words_buffer word_bytes{screen_bytes};
    report_blocks report{};
};

[[nodiscard]] file_failure same_file_as_records(const char* what)
{
    return file_failure{what, make_error_code(data_file_error::same_file)};
}

// The data file for the run, written and read back through one stream, and
// made safe on stable storage whenever the user is kept waiting.
class records_file {
public:
    [[nodiscard]] std::FILE* get() const noexcept { return data_.get(); }
    [[nodiscard]] records_tally& stored() noexcept { return stored_; }

    // Held against other runs, checked against the program's own output,
    // then emptied.
    [[nodiscard]] std::optional<file_failure> open(platform::data_file_claim& claim, io_block& stream_buffer)
    {
        data_.reset(claim.open_held(data_file_name));
        if (!data_) {
            const std::error_code reason =
                claim.held_by_another_run() ? make_error_code(data_file_error::in_use) : last_system_error();
            return file_failure{data_file_name, reason};
        }
        // Again on what was opened, which no link made meanwhile can change.
        if (platform::same_regular_file(data_.get(), platform::standard_output)) {
            return same_file_as_records("standard output");
        }
        if (platform::same_regular_file(data_.get(), platform::standard_error)) {
            return same_file_as_records("standard error");
        }
        (void)std::setvbuf(data_.get(), stream_buffer.data(), _IOFBF, stream_buffer.size());
        if (!platform::empty_file(data_.get())) {
            return file_failure{data_file_name, last_system_error()};
        }
        return std::nullopt;
    }
    // False once a sync has failed: after that the system may already have
    // dropped what it was given, so nothing more may be taken as stored.
    [[nodiscard]] bool sync() noexcept
    {
        if (data_ && !sync_failure_) {
            sync_failure_ = platform::sync_to_storage(data_.get());
        }
        return !sync_failure_;
    }
    [[nodiscard]] std::error_code sync_failure() const noexcept { return sync_failure_; }
    [[nodiscard]] std::error_code close() noexcept { return close_file(std::move(data_)); }
    // After a failed append: only the records written whole stay.
    void close_after_failure() noexcept { platform::close_and_cut_to_whole(data_.release(), record_size); }

private:
    file_handle data_;
    records_tally stored_;
    std::error_code sync_failure_;
};

// The records are never written over by the page or by the program's own
// output: a name, or a redirection, that makes one of them the data file is
// refused before anything is emptied. Devices are no files: /dev/null may be both.
[[nodiscard]] std::optional<file_failure> shared_with_the_records()
{
    if (platform::same_regular_file(data_file_name, page_file_name)) {
        return same_file_as_records(page_file_name);
    }
    if (platform::same_regular_file(platform::standard_output, data_file_name)) {
        return same_file_as_records("standard output");
    }
    if (platform::same_regular_file(platform::standard_error, data_file_name)) {
        return same_file_as_records("standard error");
    }
    return std::nullopt;
}

// The entry phase. The terminal is held from before the data file is opened,
// so that all it needs is there before anything is changed, to the entry's end.
[[nodiscard]] std::optional<file_failure> entry_phase(run_memory& memory, records_file& records, std::istream& words,
                                                      std::ostream& screen, std::error_code& terminal_failure)
{
    platform::terminal_session session{screen, memory.word_bytes, [&records] { return records.sync(); }};
    terminal_failure = session.failure();
    const dialogue_terminal console{words, screen, [&] { session.clear_screen(); },
                                    [&] { return session.read_key(); }, [&] { session.discard_typed_keys(); }};
    if (std::optional<file_failure> shared = shared_with_the_records()) {
        return shared;
    }
    platform::data_file_claim claim;
    if (std::optional<file_failure> refused = records.open(claim, memory.report.records_stream_buffer)) {
        return refused;
    }
    std::error_code error = enter_contacts(records.get(), records.stored(), console);
    screen.flush();
    if (!error && !records.sync()) {
        error = records.sync_failure();
    }
    if (error) {
        records.close_after_failure();
        return file_failure{data_file_name, error};
    }
    return std::nullopt;
}

// The report phase: the page from this run's own records, put in place
// whole, then shown.
[[nodiscard]] std::optional<file_failure> report_phase(run_memory& memory, records_file& records,
                                                       std::ostream* errors)
{
    platform::replacement_file page;
    if (!page.open(page_file_name)) {
        return file_failure{page_file_name, last_system_error()};
    }
    // Again, now that the page has a file: a link made during the run counts too.
    if (page.replaces(records.get())) {
        return same_file_as_records(page_file_name);
    }
    // A device, as /dev/null for contacts thrown away on purpose, gives none back.
    const records_tally none{};
    const records_tally& shown = platform::is_regular_file(records.get()) ? records.stored() : none;
    std::optional<file_failure> failure = write_report(records.get(), shown, page.stream(), memory.report.page_rows);
    if (!failure) {
        if (const std::error_code error = page.put_in_place()) {
            failure = file_failure{page_file_name, error};
        }
    }
    // Closed, the data file is no longer held: a viewer that stays open holds no other run back.
    if (const std::error_code error = records.close(); error && !failure) {
        failure = file_failure{data_file_name, error};
    }
    if (failure) {
        return failure;
    }
    if (!platform::open_page(page_file_name)) {
        tell_where_the_page_is(errors);
    }
    return std::nullopt;
}

// Where failures are told: standard error, unless that is the data file,
// which must not get them among its records; then standard output, if it
// is not the data file too; else nowhere.
[[nodiscard]] std::ostream* error_stream()
{
    if (!platform::same_regular_file(platform::standard_error, data_file_name)) {
        return &std::cerr;
    }
    return platform::same_regular_file(platform::standard_output, data_file_name) ? nullptr : &std::cout;
}

// A whole run; each failure on a line of its own at the end.
[[nodiscard]] int run_contacts(run_memory& memory)
{
    std::ostream screen{&memory.screen_bytes};
    std::istream words{&memory.word_bytes};
    std::ostream* const errors = error_stream();
    records_file records;
    std::error_code terminal_failure;
    std::optional<file_failure> failure = entry_phase(memory, records, words, screen, terminal_failure);
    if (!failure) {
        failure = report_phase(memory, records, errors);
    }

    // Standard output's texts stay as they are.
    bool failed = false;
    const auto tell = [&failed, errors](std::string_view what, const std::error_code& reason) {
        failed = true;
        if (errors == nullptr) {
            return;
        }
        // A file whose stream found no memory is a run out of memory.
        if (reason == std::errc::not_enough_memory) {
            *errors << "rubrica: out of memory\n";
        } else {
            *errors << "rubrica: " << what << ": " << reason_text(reason) << '\n';
        }
    };
    if (failure) {
        tell(failure->file, failure->reason);
    }
    if (terminal_failure) {
        tell(platform::terminal_session::device_name(), terminal_failure);
    }
    if (memory.screen_bytes.failure()) {
        tell("standard output", memory.screen_bytes.failure());
    }
    if (memory.word_bytes.failure()) {
        tell("standard input", memory.word_bytes.failure());
    }
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

// Releases what take_run_memory took.
struct run_memory_release {
    void operator()(run_memory* memory) const noexcept
    {
        memory->~run_memory();
        std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
    }
};
using run_memory_handle = std::unique_ptr<run_memory, run_memory_release>;

// Taken from malloc, which says null where `new`, even its nothrow form,
// would throw: with no memory at all, not even the exception can be made.
[[nodiscard]] run_memory_handle take_run_memory() noexcept
{
    void* block = std::malloc(sizeof(run_memory));  // NOLINT(cppcoreguidelines-no-malloc)
    return run_memory_handle{block != nullptr ? new (block) run_memory : nullptr};
}

[[nodiscard]] int tell_out_of_memory()
{
    std::cerr << "rubrica: out of memory\n";
    return EXIT_FAILURE;
}

}  // namespace

int run_program(std::span<const char* const> arguments)
{
    // Before any file is opened, so none can become a standard stream.
    platform::start_up();
    if (const command asked = read_command_line(arguments); asked.what != command::kind::run) {
        return answer_without_a_run(asked);
    }
    const run_memory_handle memory = take_run_memory();
    if (!memory) {
        return tell_out_of_memory();
    }
    try {
        return run_contacts(*memory);
    } catch (const std::bad_alloc&) {
        return tell_out_of_memory();
    }
}

}  // namespace rubrica
