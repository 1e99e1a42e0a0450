#pragma once

// The terminal for the entry phase: the window cleared, one key read
// straight from the keyboard, and the terminal put back however the program
// ends, stops or is continued.

#include "platform/standard_streams.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>

namespace rubrica::platform {

// The platform's own hold on the terminal, opaque here.
struct terminal_device;
struct terminal_device_release {
    void operator()(terminal_device* device) const noexcept;
};

// The terminal for the length of the entry phase: opened once, with the
// signal handlers that put it back however the program ends or stops. Raw
// mode exists only around each key read. Only one lives at a time.
class terminal_session {
public:
    // The screen is where the clearing goes, and what is flushed before a
    // wait; `before_a_wait` runs just before that, and when it says false,
    // there is no wait and no key. The words are where a key typed after a
    // line of words waits, when standard input is this terminal.
    terminal_session(std::ostream& screen, words_buffer& words, std::function<bool()> before_a_wait);
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;
    terminal_session(terminal_session&&) = delete;
    terminal_session& operator=(terminal_session&&) = delete;
    ~terminal_session();

    // Clears the window, through the screen where the clearing is text, so
    // it leaves with what follows. Nothing for output that is no terminal,
    // or a terminal that can't take it.
    void clear_screen() const;

    // One key straight from the terminal: no echo, no Enter, never from
    // standard input. A key typed ahead is taken at once, and so is one that
    // a paste put after a line of words, in the order it was typed; before a
    // wait the screen is flushed. Empty when there is no terminal to ask,
    // when it fails, or when the program runs in the background and can't
    // be stopped to wait.
    [[nodiscard]] std::optional<unsigned char> read_key();

    // Drops keys still pending at the terminal, such as the rest of an arrow
    // key, so they don't reach the shell after the program.
    void discard_typed_keys() const;

    // Why a terminal that is there could not be opened; empty when it was,
    // or when the program has no terminal at all.
    [[nodiscard]] std::error_code failure() const noexcept { return failure_; }
    // The terminal's name, as a failure is told with it.
    [[nodiscard]] static const char* device_name() noexcept;

    // How the window is cleared: not at all, by text that goes out with the
    // screen's, or through the console's own calls.
    enum class clearing { none, as_text, through_console };

private:
    std::ostream& screen_;
    words_buffer& words_;
    std::function<bool()> before_a_wait_;
    std::error_code failure_;
    // Null where there is no terminal to ask.
    std::unique_ptr<terminal_device, terminal_device_release> device_;
    clearing clearing_;
    // Standard input is this terminal, so keys may wait among the words.
    bool keys_among_words_;
};

// Whether the window closes the moment the program ends, taking what it
// told with it: a console that is this run's alone, as a double click opens
// one. Never on POSIX, where a terminal outlives what runs in it.
[[nodiscard]] bool window_closes_with_the_run() noexcept;

// Shows `prompt` on `screen` and waits for a key typed after it, so that the
// window stays until what it shows is read. Nothing where no key can be read.
void wait_for_a_key_to_close(std::ostream& screen, std::string_view prompt);

}  // namespace rubrica::platform
