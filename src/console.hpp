#pragma once

// The few things the program needs from the terminal and the desktop,
// the same on every platform.

#include <optional>

namespace rubrica::console {

// Clears the window; output that is not a terminal gets nothing.
void clear_screen();

// One key straight from the terminal: no echo, no Enter, never from
// standard input. Empty when there is no terminal to ask or it fails.
[[nodiscard]] std::optional<unsigned char> read_key();

// Drops keys still pending at the terminal, such as the rest of an arrow
// key, so they don't reach the shell after the program.
void discard_typed_keys();

// Hands the file to the desktop's opener and waits for it. Best effort:
// the page is already written, and a missing viewer is not the program's failure.
void open_page(const char* path);

}  // namespace rubrica::console
