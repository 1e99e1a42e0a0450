#pragma once

// What the program needs from the operating system: the standard streams,
// the terminal, the data file held against other runs, and the desktop's
// page opener. The same on every platform.

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <streambuf>
#include <system_error>

namespace rubrica::console {

// Puts the null device on standard input, output or error wherever the
// caller left one closed, so that no file the program opens takes its place.
void fill_closed_standard_streams() noexcept;

// Standard output through a buffer of our own. It goes out when flushed,
// when full, or just before the program waits for input, so a prompt whose
// answer was typed ahead costs no write of its own. After a failure the rest
// is dropped and the run goes on; the first failure is kept for its end.
class screen_buffer : public std::streambuf {
public:
    // Many cycles of text with their prompts and questions.
    static constexpr std::size_t block_size = 4096;

    screen_buffer();
    [[nodiscard]] std::error_code failure() const noexcept { return failure_; }

protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    void send(std::span<const char> bytes) noexcept;
    void send_buffered() noexcept;

    std::unique_ptr<std::array<char, block_size>> block_;
    std::size_t used_ = 0;
    std::error_code failure_;
};

// Standard input in blocks. The screen is flushed before every wait, and a
// read error ends the input as its end does, but is kept for the run's end.
class words_buffer : public std::streambuf {
public:
    // Words typed ahead by the thousand come in a few reads.
    static constexpr std::size_t block_size = std::size_t{16} * 1024;

    explicit words_buffer(screen_buffer& screen);
    [[nodiscard]] std::error_code failure() const noexcept { return failure_; }

protected:
    int_type underflow() override;

private:
    screen_buffer& screen_;
    std::unique_ptr<std::array<char, block_size>> block_;
    std::error_code failure_;
};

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
    struct terminal;  // the platform's own
    std::ostream& screen_;
    std::unique_ptr<terminal> terminal_;
    bool clears_screen_ = false;
};

// The data file, held against every other run of the program for as long as
// the claim lives, and emptied only once it is held.
class data_file_claim {
public:
    data_file_claim() = default;
    data_file_claim(const data_file_claim&) = delete;
    data_file_claim& operator=(const data_file_claim&) = delete;
    data_file_claim(data_file_claim&&) = delete;
    data_file_claim& operator=(data_file_claim&&) = delete;
    ~data_file_claim();

    // The file opened for binary writing, empty. Null on failure, with errno
    // telling why, or with held_by_another_run() when that is why.
    [[nodiscard]] std::FILE* open_emptied(const char* path);
    [[nodiscard]] bool held_by_another_run() const noexcept { return held_elsewhere_; }
    void release() noexcept;

private:
    int lock_ = -1;
    bool held_elsewhere_ = false;
};

// Hands the file to the desktop's opener and waits for it. False when no
// opener could be started or it reported a failure; the page is already
// written either way, so this is never the run's failure.
[[nodiscard]] bool open_page(const char* path);

}  // namespace rubrica::console
