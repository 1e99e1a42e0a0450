#include "command_line.hpp"

#include "file_failure.hpp"
#include "utf8.hpp"
#include "platform/help.hpp"
#include "platform/messages.hpp"
#include "platform/system_error.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>

namespace rubrica {

namespace {

// What follows the usage line. Each text is translated whole, so that a
// translation can keep its own columns.
[[nodiscard]] const char* usage_text() noexcept
{
    return platform::translated(
        // TRANSLATORS: the help after its usage line; "prova", "prova.html",
        // nome, cognome, eta and the switches stay as they are; keep the
        // lines within 80 columns and the switches' texts in one column.
        "\n"
        "Asks at the terminal for contacts (nome, cognome, eta: a given name, a\n"
        "surname and an age) and appends each to the file \"prova\" in the current\n"
        "folder. Then writes them as a table to \"prova.html\" in the same folder and\n"
        "opens that page in the browser. Both files are replaced on every run.\n"
        "Each answer is one word: a two-word surname fills the age too.\n"
        "\n"
        "  -h, --help     show this help and touch no file\n"
        "  -V, --version  show the version and touch no file\n");
}

constexpr std::string_view version_line = "rubrica " RUBRICA_VERSION "\n";

[[nodiscard]] const char* version_notice() noexcept
{
    return platform::translated(
        // TRANSLATORS: after the line "rubrica VERSION"; the licence's name and
        // its address stay as they are.
        "Copyright (C) 2026 The rubrica developers\n"
        "License MIT: <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n");
}

// How many bytes of a well-formed UTF-8 character, other than a control
// character (C0, DEL or C1), start `text`; 0 where none does.
[[nodiscard]] std::size_t printable_character(std::string_view text) noexcept
{
    const utf8::character first = utf8::first_character(text);
    const bool control = first.code < 0x20 || (first.code >= 0x7F && first.code < 0xA0);
    return control ? 0 : first.length;
}

// A byte as the shell's $'...' writes it.
[[nodiscard]] std::string escaped_byte(unsigned char byte)
{
    switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
    }
    // Always three digits, so a digit that follows can't be read as part of the escape: byte 27
    // gives \033.
    const std::array<char, 5> octal{'\\', static_cast<char>('0' + (byte >> 6U)),
                                    static_cast<char>('0' + ((byte >> 3U) & 7U)),
                                    static_cast<char>('0' + (byte & 7U)), '\0'};
    return octal.data();
}

// What one argument asks for; refused when it is no switch of ours.
[[nodiscard]] command::kind kind_of(std::string_view argument) noexcept
{
    // Without the test for an empty switch, an empty argument would ask for help on a platform
    // that has none of its own.
    if (argument == "--help" || argument == "-h" || (!platform::native_help_switch().empty() && argument == platform::native_help_switch())) {
        return command::kind::help;
    }
    if (argument == "--version" || argument == "-V") {
        return command::kind::version;
    }
    return command::kind::refused;
}

}  // namespace

command read_command_line(std::span<const char* const> arguments)
{
    command asked;
    // Skips the program's name. The list may even be empty, where starting at 1 would be out of
    // range.
    for (const char* const given : arguments.subspan(std::min<std::size_t>(1, arguments.size()))) {
        const std::string_view argument{given};
        const command::kind what = kind_of(argument);
        // A refusal wins over whatever came before it: "--help --bogus" is refused.
        if (what == command::kind::refused) {
            return {what, argument};
        }
        // The first switch decides, but the rest are still checked: "--version --help" prints the
        // version.
        if (asked.what == command::kind::run) {
            asked = {what, argument};
        }
    }
    return asked;
}

std::string quoted_argument(std::string_view argument)
{
    std::string quoted = "'";
    // True while the text is inside $'...', so neighbouring bad bytes share one such part. An
    // escape byte between a and [ gives 'a'$'\033''['.
    bool escaping = false;
    while (!argument.empty()) {
        const std::size_t character = printable_character(argument);
        if (character == 0) {
            quoted += escaping ? "" : "'$'";
            quoted += escaped_byte(static_cast<unsigned char>(argument.front()));
            escaping = true;
            argument.remove_prefix(1);
            continue;
        }
        quoted += escaping ? "''" : "";
        escaping = false;
        const std::string_view text = argument.substr(0, character);
        // Nothing can be escaped between single quotes, so they are closed, a quote is written
        // with a backslash, and they are opened again: it's becomes 'it'\''s'.
        quoted += text == "'" ? std::string_view{"'\\''"} : text;
        argument.remove_prefix(character);
    }
    quoted += "'";
    return quoted;
}

namespace {

// The help, to standard output: the usage line, what the program does and
// its switches, and where the manual is, if it is installed.
void print_help()
{
    const std::string_view native = platform::native_help_switch();
    std::string form{"rubrica [--help | --version"};
    if (!native.empty()) {
        form.append(" | ").append(native);
    }
    form.append("]");
    // TRANSLATORS: %s is the command's form, "rubrica [--help | --version]",
    // which stays as it is.
    write_filled(std::cout, platform::translated("Usage: %s"), form);
    std::cout << '\n' << usage_text();
    if (!native.empty()) {
        std::cout << "  " << native << std::string(15 - native.size(), ' ')
                  // TRANSLATORS: what "/?" does, in the help's list of switches
                  // (Windows only), in the column of the other switches' texts.
                  << platform::translated("the same as --help") << '\n';
    }
    if (platform::manual_installed()) {
        // TRANSLATORS: the help's last line, where the manual page is installed; the command stays as it is.
        std::cout << platform::translated("\nMore in the manual: man rubrica\n");
    }
}

}  // namespace

int answer_without_a_run(const command& asked)
{
    if (asked.what == command::kind::refused) {
        std::cerr << "rubrica: ";
        // TRANSLATORS: %s is the argument as it was typed, quoted as the
        // shell would take it back ('-x'); it comes after "rubrica: ".
        write_filled(std::cerr, platform::translated("unrecognized argument %s"), quoted_argument(asked.argument));
        // TRANSLATORS: the line after an unrecognized argument; the command stays as it is.
        std::cerr << '\n' << platform::translated("Try 'rubrica --help' for more information.") << '\n';
        return 2;
    }
    if (asked.what == command::kind::help) {
        print_help();
    } else {
        std::cout << version_line << version_notice();
    }
    // A write that failed is told, as every other failure is.
    if (const std::error_code failure = failure_of([] { return static_cast<bool>(std::cout.flush()); })) {
        // TRANSLATORS: in place of a file's name, before the system's reason:
        // "rubrica: write error: No space left on device".
        std::cerr << "rubrica: " << platform::translated("write error") << ": " << reason_text(failure) << '\n';
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

}  // namespace rubrica
