#include "program_flow.hpp"

#include "contact_file.hpp"
#include "entry_dialogue.hpp"
#include "html_report.hpp"
#include "platform/data_file_lock.hpp"
#include "platform/page_opener.hpp"
#include "platform/standard_streams.hpp"
#include "platform/terminal.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

namespace rubrica {

namespace {

constexpr std::string_view usage =
    "Usage: rubrica [--help | --version]\n"
    "\n"
    "Asks at the terminal for contacts (nome, cognome, eta: a given name, a\n"
    "surname and an age) and appends each to the file \"prova\" in the current\n"
    "folder. Then writes them as a table to \"prova.html\" in the same folder and\n"
    "opens that page in the browser. Both files are replaced on every run.\n"
    "\n"
    "  --help     show this help and touch no file\n"
    "  --version  show the version and touch no file\n"
    "\n"
    "More in the manual: man rubrica\n";

// What a lone argument asks to be printed instead of a run, if anything.
[[nodiscard]] std::optional<std::string_view> information_asked(std::span<const char* const> arguments)
{
    if (arguments.size() != 2) {
        return std::nullopt;
    }
    const std::string_view argument{arguments[1]};
    if (argument == "--help") {
        return usage;
    }
    if (argument == "--version") {
        return "rubrica " RUBRICA_VERSION "\n";
    }
    return std::nullopt;
}

// The data file's size in bytes, taken at its end.
[[nodiscard]] std::optional<long> measure_size(std::FILE* file) noexcept
{
    errno = 0;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return std::nullopt;
    }
    const long size = std::ftell(file);
    if (size < 0) {
        return std::nullopt;
    }
    return size;
}

// After a failed append, and once the file is closed (closing may still
// write part of a record): only the records written whole stay.
void cut_to_whole_records() noexcept
{
    namespace fs = std::filesystem;
    std::error_code not_a_file;  // such as /dev/full: nothing to cut
    const std::uintmax_t size = fs::file_size(data_file_name, not_a_file);
    if (!not_a_file && size % record_size != 0) {
        std::error_code best_effort;  // the failure that brought us here is the one to tell
        fs::resize_file(data_file_name, size - size % record_size, best_effort);
    }
}

// Not a failure: the page is there, and can be opened by hand.
void tell_where_the_page_is()
{
    std::error_code no_full_path;
    const std::filesystem::path page = std::filesystem::absolute(page_file_name, no_full_path);
    const std::u8string where = no_full_path ? std::u8string{u8"prova.html"} : page.u8string();
    std::cerr << "rubrica: " << page_file_name << ": written, but no browser opened it: "
              << std::string_view{reinterpret_cast<const char*>(where.data()), where.size()} << '\n';
}

// The entry phase at the real console, with the terminal held for its length.
[[nodiscard]] std::error_code enter_at_console(std::FILE* data, std::istream& words, std::ostream& screen)
{
    platform::terminal_session session{screen};
    const dialogue_terminal console{words, screen, [&] { session.clear_screen(); },
                                    [&] { return session.read_key(); }, [&] { session.discard_typed_keys(); }};
    const std::error_code error = enter_contacts(data, console);
    screen.flush();
    return error;
}

// Both phases; the first failure of a file ends the run.
[[nodiscard]] std::optional<file_failure> run_phases(std::istream& words, std::ostream& screen)
{
    platform::data_file_claim claim;
    file_handle data{claim.open_emptied(data_file_name)};
    if (!data) {
        const std::error_code reason =
            claim.held_by_another_run() ? make_error_code(data_file_error::in_use) : last_system_error();
        return file_failure{data_file_name, reason};
    }
    if (const std::error_code error = enter_at_console(data.get(), words, screen)) {
        data.reset();
        cut_to_whole_records();
        return file_failure{data_file_name, error};
    }
    const std::optional<long> data_size = measure_size(data.get());
    if (!data_size) {
        return file_failure{data_file_name, last_system_error()};
    }
    if (const std::error_code error = close_file(std::move(data))) {
        return file_failure{data_file_name, error};
    }
    if (const auto failure = write_report(*data_size)) {
        return failure;
    }
    // The page is written: a viewer that stays open holds no other run back.
    claim.release();
    if (!platform::open_page(page_file_name)) {
        tell_where_the_page_is();
    }
    return std::nullopt;
}

}  // namespace

int run_program(std::span<const char* const> arguments)
{
    // Before any file is opened, so none can become a standard stream.
    platform::fill_closed_standard_streams();
    if (const std::optional<std::string_view> information = information_asked(arguments)) {
        std::cout << *information << std::flush;
        return std::cout ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    platform::screen_buffer screen_bytes;
    platform::words_buffer word_bytes{screen_bytes};
    std::ostream screen{&screen_bytes};
    std::istream words{&word_bytes};

    const std::optional<file_failure> failure = run_phases(words, screen);

    // One line for each thing that failed; standard output's texts stay as they are.
    bool failed = false;
    const auto report = [&failed](std::string_view what, const std::error_code& reason) {
        std::cerr << "rubrica: " << what << ": " << reason.message() << '\n';
        failed = true;
    };
    if (failure) {
        report(failure->file, failure->reason);
    }
    if (screen_bytes.failure()) {
        report("standard output", screen_bytes.failure());
    }
    if (word_bytes.failure()) {
        report("standard input", word_bytes.failure());
    }
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace rubrica
