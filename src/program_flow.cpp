#include "program_flow.hpp"

#include "console.hpp"
#include "contact_file.hpp"
#include "entry_dialogue.hpp"
#include "html_report.hpp"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace rubrica {

namespace {

// One line naming the file and the reason; standard output's texts stay as they are.
[[nodiscard]] int fail(const file_failure& failure)
{
    std::cerr << "rubrica: " << failure.file << ": " << failure.reason.message() << '\n';
    return EXIT_FAILURE;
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

}  // namespace

int run_program()
{
    // Our own buffers: no word-by-word trips through the C streams.
    std::ios::sync_with_stdio(false);

    file_handle data = open_file(data_file_name, "wb");
    if (!data) {
        return fail({data_file_name, last_system_error()});
    }
    const dialogue_terminal terminal{
        std::cin, std::cout, console::clear_screen, console::read_key, console::discard_typed_keys};
    if (const std::error_code error = enter_contacts(data.get(), terminal)) {
        return fail({data_file_name, error});
    }
    const std::optional<long> data_size = measure_size(data.get());
    if (!data_size) {
        return fail({data_file_name, last_system_error()});
    }
    if (const std::error_code error = close_file(std::move(data))) {
        return fail({data_file_name, error});
    }
    if (const auto failure = write_report(*data_size)) {
        return fail(*failure);
    }
    show_report();
    return EXIT_SUCCESS;
}

}  // namespace rubrica
