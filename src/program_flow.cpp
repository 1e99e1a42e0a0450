// The run, in the order it happens, which is the order of this file from
// entry_phase on: the entry phase (the terminal, the data file, the
// contacts), then the report phase (the page, put in place, then shown),
// then how it went (tell_how_it_went: every failure on a line of its own,
// in one shape, tell_failure), in run_contacts, which gives the exit
// status; run_program, last, is what main calls: start-up, the arguments,
// the run's memory.

#include "program_flow.hpp"

#include "command_line.hpp"
#include "entry_dialogue.hpp"
#include "html_report.hpp"
#include "page_file.hpp"
#include "platform/messages.hpp"
#include "platform/page_opener.hpp"
#include "platform/standard_streams.hpp"
#include "platform/start_up.hpp"
#include "platform/terminal.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

namespace rubrica {

namespace {

// The one shape of a failure told: "rubrica: WHAT: REASON", or
// "rubrica: REASON" where it is no file's, on a line of its own.
void tell_failure(std::ostream& errors, std::string_view what, std::string_view reason)
{
    errors << "rubrica: ";
    if (!what.empty()) {
        errors << what << ": ";
    }
    errors << reason << '\n';
}

// What failed and why; a file whose stream found no memory is a run out of
// memory, told as that alone.
void tell_file_failure(std::ostream& errors, std::string_view what, const std::error_code& reason)
{
    if (reason == std::errc::not_enough_memory) {
        // TRANSLATORS: the whole failure, after "rubrica: ".
        tell_failure(errors, {}, platform::translated("out of memory"));
    } else {
        tell_failure(errors, what, reason_text(reason));
    }
}

// Not a failure: the page is there, and can be opened by hand. Told by its
// full path, or by its name where that can't be had, not even for memory:
// the run has done its work by now.
void tell_where_the_page_is(std::ostream* errors)
{
    if (errors == nullptr) {
        return;
    }
    // TRANSLATORS: after "rubrica: prova.html: "; %s is where the page is,
    // by its full path, to be opened by hand.
    const char* const text = platform::translated("written, but no browser opened it: %s");
    *errors << "rubrica: " << page_file_name << ": ";
    try {
        std::error_code no_full_path;
        const std::filesystem::path page = std::filesystem::absolute(page_file_name, no_full_path);
        if (!no_full_path) {
            const std::u8string where = page.u8string();
            write_filled(*errors, text, {reinterpret_cast<const char*>(where.data()), where.size()});
            *errors << '\n';
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    write_filled(*errors, text, page_file_name);
    *errors << '\n';
}

// A window that closes as the run ends would take what was told in it along:
// there the run waits for a key first. Told on standard error.
void keep_what_was_told_in_view() noexcept
{
    try {
        if (platform::window_closes_with_the_run() && platform::errors_share_the_screen()) {
            // TRANSLATORS: Windows only, in a console window of the run's own,
            // which closes with the run.
            platform::wait_for_a_key_to_close(std::cerr, platform::translated("Press a key to close this window."));
        }
    } catch (const std::bad_alloc&) {
        // With no memory for the wait, the window closes as it always did.
    }
}

// Descriptors held open to be given back when a later step needs them, so
// that the step can't meet the process's limit on open files (ulimit -n)
// after the contacts were taken.
class spare_descriptors {
public:
    // What the page needs at once: the folder it is in, the old page, the
    // fresh file and its stream's own descriptor, and one more for a link
    // looked at or a folder left on the way.
    static constexpr std::size_t for_the_page = 5;
    // What the data file's open needs at once: its folder, the file, and a link looked at.
    static constexpr std::size_t for_the_records = 3;
    // The most held at once: the page's, and the data file's own that stays open.
    static constexpr std::size_t most = 1 + for_the_page;

    spare_descriptors() = default;
    spare_descriptors(const spare_descriptors&) = delete;
    spare_descriptors& operator=(const spare_descriptors&) = delete;
    spare_descriptors(spare_descriptors&&) = delete;
    spare_descriptors& operator=(spare_descriptors&&) = delete;
    ~spare_descriptors() { give_back(held_); }

    // As many as `count` held in all; the system's reason where it has no more.
    [[nodiscard]] std::error_code hold(std::size_t count) noexcept
    {
        for (; held_ < count; ++held_) {
            const platform::opened_file copy = platform::duplicate(platform::standard_error);
            if (copy.failure) {
                return copy.failure;
            }
            files_.at(held_) = copy.file;
        }
        return {};
    }
    void give_back(std::size_t count) noexcept
    {
        for (; count > 0 && held_ > 0; --count) {
            platform::close_file(files_.at(--held_));
        }
    }
    [[nodiscard]] std::size_t held() const noexcept { return held_; }

private:
    std::array<int, most> files_{};
    std::size_t held_ = 0;
};

// Everything the run allocates, taken in one piece before any file is
// touched, so that a run short of memory stops before it has changed anything.
struct run_memory {
    platform::screen_buffer screen_bytes;
    platform::words_buffer word_bytes{screen_bytes};
    records_file records;
    // Where the page is gathered on its way out.
    io_block page_rows{};
    // Held from before the data file is opened to the page's, as the memory is.
    spare_descriptors descriptors;
};

// The descriptors of both files, held before either is touched: a run that
// can't have them all says so before it asks for anything.
[[nodiscard]] std::optional<file_failure> hold_descriptors(spare_descriptors& descriptors)
{
    if (const std::error_code failure = descriptors.hold(spare_descriptors::for_the_records)) {
        return file_failure{data_file_name, failure};
    }
    if (const std::error_code failure = descriptors.hold(spare_descriptors::most)) {
        return file_failure{page_file_name, failure};
    }
    return std::nullopt;
}

// The data file opened for the entry, with the page's descriptors held for
// later and the pages earlier runs left behind removed; refused before
// anything is changed where it is the page or a standard stream.
[[nodiscard]] std::optional<file_failure> open_the_records(run_memory& memory)
{
    if (std::optional<file_failure> shared = shared_with_the_records(page_file_name)) {
        return shared;
    }
    if (std::optional<file_failure> short_of_descriptors = hold_descriptors(memory.descriptors)) {
        return short_of_descriptors;
    }
    memory.descriptors.give_back(spare_descriptors::for_the_records);
    if (std::optional<file_failure> refused = memory.records.open()) {
        return refused;
    }
    if (const std::error_code failure = memory.descriptors.hold(spare_descriptors::for_the_page)) {
        return file_failure{page_file_name, failure};
    }
    // The clean-up looks at each file with the page's descriptors, which it
    // gives back when it is done.
    memory.descriptors.give_back(spare_descriptors::for_the_page);
    remove_pages_left_behind();
    if (const std::error_code failure = memory.descriptors.hold(spare_descriptors::for_the_page)) {
        return file_failure{page_file_name, failure};
    }
    return std::nullopt;
}

// The entry phase. The terminal is held from before the data file is opened,
// so that all it needs is there before anything is changed, to the entry's end.
[[nodiscard]] std::optional<file_failure> entry_phase(run_memory& memory, std::istream& words, std::ostream& screen,
                                                      std::error_code& terminal_failure)
{
    records_file& records = memory.records;
    // Before any wait for the user, for words as for a key, what the screen
    // shows as stored is on stable storage.
    const auto store_what_is_shown = [&records] { return !records.sync(); };
    platform::terminal_session session{screen, memory.word_bytes, store_what_is_shown};
    memory.word_bytes.before_each_wait(store_what_is_shown);
    memory.screen_bytes.before_each_send(store_what_is_shown);
    terminal_failure = session.failure();
    const dialogue_terminal console{words, screen, [&] { session.clear_screen(); },
                                    [&] { return session.read_key(); }, [&] { session.discard_typed_keys(); }};
    if (std::optional<file_failure> refused = open_the_records(memory)) {
        return refused;
    }
    std::error_code error = enter_contacts(records, console);
    memory.word_bytes.before_each_wait({});
    // Stored before shown: the last questions reach the screen only once the
    // records they ask about are on stable storage; where they could not be
    // stored, they are not shown.
    if (!error) {
        error = records.sync();
    }
    screen.flush();
    memory.screen_bytes.before_each_send({});
    if (error) {
        records.close_after_failure();
        return file_failure{data_file_name, error};
    }
    return std::nullopt;
}

// The report phase: the page from this run's own records, put in place
// whole, then shown.
[[nodiscard]] std::optional<file_failure> report_phase(run_memory& memory, bool& page_opened)
{
    records_file& records = memory.records;
    memory.descriptors.give_back(memory.descriptors.held());
    page_file page;
    if (const std::error_code error = page.open(page_file_name, records.identity())) {
        return file_failure{page_file_name, error};
    }
    records_reader contacts = records.read_back();
    std::optional<file_failure> failure = write_report(contacts, page.stream(), memory.page_rows);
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
    page_opened = platform::open_page(page_file_name);
    return std::nullopt;
}

// Where failures are told: standard error, unless that is the data file,
// which must not get them among its records; then standard output, if it
// is not the data file too; else nowhere.
[[nodiscard]] std::ostream* error_stream()
{
    if (!is_the_records(platform::standard_error)) {
        return &std::cerr;
    }
    return is_the_records(platform::standard_output) ? nullptr : &std::cout;
}

// How the run went, told at its end: where the page is if no browser
// opened it, then each failure on a line of its own. Whether any failed.
[[nodiscard]] bool tell_how_it_went(run_memory& memory, std::ostream* errors, const std::optional<file_failure>& failure,
                                    const std::error_code& terminal_failure, bool page_opened)
{
    // Standard output's texts stay as they are. Where standard error shares
    // the terminal that the question's line is still open on, what is told
    // starts on a line of its own; a pipe or a file gets only the message.
    bool line_open = errors == &std::cerr && memory.screen_bytes.ends_inside_a_line() && platform::errors_share_the_screen();
    const auto start_line = [&line_open, errors] {
        if (std::exchange(line_open, false)) {
            *errors << '\n';
        }
    };
    if (!page_opened && errors != nullptr) {
        start_line();
        tell_where_the_page_is(errors);
    }
    bool failed = false;
    const auto tell = [&failed, &start_line, errors](std::string_view what, const std::error_code& reason) {
        failed = true;
        if (errors != nullptr) {
            start_line();
            tell_file_failure(*errors, what, reason);
        }
    };
    if (failure) {
        tell(failure->file, failure->reason);
    }
    if (terminal_failure) {
        tell(platform::terminal_session::device_name(), terminal_failure);
    }
    if (memory.screen_bytes.failure()) {
        // TRANSLATORS: in place of a file's name, before the system's reason:
        // "rubrica: standard output: No space left on device".
        tell(platform::translated("standard output"), memory.screen_bytes.failure());
    }
    if (memory.word_bytes.failure()) {
        // TRANSLATORS: in place of a file's name, before the system's reason.
        tell(platform::translated("standard input"), memory.word_bytes.failure());
    }
    return failed;
}

// A whole run: the two phases, then how it went.
[[nodiscard]] int run_contacts(run_memory& memory)
{
    std::ostream screen{&memory.screen_bytes};
    std::istream words{&memory.word_bytes};
    std::ostream* const errors = error_stream();
    std::error_code terminal_failure;
    std::optional<file_failure> failure = entry_phase(memory, words, screen, terminal_failure);
    bool page_opened = true;
    if (!failure) {
        failure = report_phase(memory, page_opened);
    }
    const bool failed = tell_how_it_went(memory, errors, failure, terminal_failure, page_opened);
    if (errors == &std::cerr && (failed || !page_opened)) {
        keep_what_was_told_in_view();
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

// Taken from malloc, which says null: with no memory at all, `new`, even its
// nothrow form, ends in std::terminate (libstdc++ throws inside it and the
// exception can't be made), as the suite's failing allocations show.
[[nodiscard]] run_memory_handle take_run_memory() noexcept
{
    void* block = std::malloc(sizeof(run_memory));  // NOLINT(cppcoreguidelines-no-malloc)
    return run_memory_handle{block != nullptr ? new (block) run_memory : nullptr};
}

[[nodiscard]] int tell_out_of_memory()
{
    tell_failure(std::cerr, {}, platform::translated("out of memory"));
    keep_what_was_told_in_view();
    return EXIT_FAILURE;
}

}  // namespace

int run_program(std::span<const char* const> arguments)
{
    // The locale's files are closed again as it is read; the catalog is
    // opened only with the first text translated.
    platform::choose_message_language();
    // Before any file is opened, so none can become a standard stream.
    if (const std::error_code failure = platform::start_up()) {
        tell_failure(std::cerr, platform::null_device_name, reason_text(failure));
        keep_what_was_told_in_view();
        return EXIT_FAILURE;
    }
    if (const command asked = read_command_line(arguments); asked.what != command::kind::run) {
        const int status = answer_without_a_run(asked);
        if (status != EXIT_SUCCESS) {
            keep_what_was_told_in_view();
        }
        return status;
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
