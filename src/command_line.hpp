#pragma once

// What the command line asks for, and the answers that need no run: the
// help, the version, and the refusal of an argument the program doesn't know.

#include <span>
#include <string>
#include <string_view>

namespace rubrica {

// Every argument must be known: each run empties "prova", so a slip of the
// fingers must not cost the last run's contacts.
struct command {
    enum class kind { run, help, version, refused };
    kind what = kind::run;
    // The first argument that is no switch of ours, when refused.
    std::string_view argument;
};

// The program's arguments, its own name first.
[[nodiscard]] command read_command_line(std::span<const char* const> arguments);

// The help, the version or the refusal, on standard output or standard
// error; nothing of it touches a file. The exit status.
[[nodiscard]] int answer_without_a_run(const command& asked);

// An argument as the shell would take it back, between single quotes, with
// each control byte and each byte that is no part of a character written
// as $'\ooo', so that nothing typed can drive the terminal it is shown on.
[[nodiscard]] std::string quoted_argument(std::string_view argument);

}  // namespace rubrica
