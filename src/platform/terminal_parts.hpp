#pragma once

// What the terminal session's shared logic asks of each platform's
// primitives: for terminal*.cpp alone.

#include "platform/terminal.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

namespace rubrica::platform {

// "\x1b[3J" also drops the scrollback, as "cls" does.
constexpr std::string_view clear_sequence = "\x1b[H\x1b[2J\x1b[3J";

// How one try at a key ended.
enum class key_outcome {
    key,          // here it is
    no_key,       // none will come: no terminal to ask, or it failed
    not_yet,      // none typed ahead; only a wait would bring one
    interrupted,  // a signal came first; the next try carries it out
    continued,    // the job was stopped and continued: the question again, then the next try
};

struct key_attempt {
    key_outcome result;
    unsigned char key;
};

// The platform's primitives, in windows/terminal.cpp and posix/terminal.cpp.

// The terminal to read keys from, or null where there is none to ask;
// `failure` tells why a terminal that is there could not be opened.
[[nodiscard]] std::unique_ptr<terminal_device, terminal_device_release> open_terminal_device(std::error_code& failure);
// How this screen can be cleared, set up for it where it must be.
[[nodiscard]] terminal_session::clearing clearing_for(terminal_device* device) noexcept;
void clear_through_console() noexcept;
// Whether standard input is the terminal itself, so that a key may wait
// among the words already read.
[[nodiscard]] bool keys_come_among_words(const terminal_device* device) noexcept;
// A key typed ahead, taken without a wait; not_yet when there is none.
[[nodiscard]] key_attempt take_typed_key(terminal_device& device) noexcept;
// A key waited for. `before_the_wait` runs once the keyboard is set to take
// it key by key, so that a key typed the moment the question shows is an
// answer and is not shown; when it says false, there is no wait and no key.
[[nodiscard]] key_attempt wait_for_key(terminal_device& device, const std::function<bool()>& before_the_wait);
void drop_typed_keys(terminal_device& device) noexcept;

}  // namespace rubrica::platform
