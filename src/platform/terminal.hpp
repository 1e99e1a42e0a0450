#pragma once

// The terminal for the entry phase: the window cleared, one key read
// straight from the keyboard, and the terminal put back however the program
// ends, stops or is continued.

#include <memory>
#include <optional>
#include <ostream>

namespace rubrica::platform {

// The terminal for the length of the entry phase: opened once, with the
// signal handlers that put it back however the program ends or stops. Raw
// mode exists only around each key read. Only one lives at a time.
class terminal_session {
public:
    // The screen is where the clearing goes, and what is flushed before a wait.
    explicit terminal_session(std::ostream& screen);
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
    // standard input. A key typed ahead is taken at once; before a wait the
    // screen is flushed. Empty when there is no terminal to ask, when it
    // fails, or when the program runs in the background and can't be stopped to wait.
    [[nodiscard]] std::optional<unsigned char> read_key();

    // Drops keys still pending at the terminal, such as the rest of an arrow
    // key, so they don't reach the shell after the program.
    void discard_typed_keys() const;

private:
    struct controlling_terminal;  // the platform's own
    std::ostream& screen_;
    std::unique_ptr<controlling_terminal> terminal_;
    bool clears_screen_ = false;
};

// For the standard streams, which are read and written outside the key
// read: a stop (Ctrl+Z) that arrived meanwhile is carried out here, before
// the next read or write. Nothing when there is none.
void carry_out_pending_stop() noexcept;

}  // namespace rubrica::platform
