// The terminal session's primitives on POSIX systems, over /dev/tty and termios.

#include "platform/terminal_parts.hpp"

#include "platform/job_control.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

// Shared with the handler of a signal that ends the program.
// The terminal's descriptor while raw mode is on, else -1.
volatile std::sig_atomic_t raw_terminal = -1;
// Written only while raw mode is off and the handled signals are held back.
termios saved_settings{};

// The terminal as a console's key read has it, flag by flag.
[[nodiscard]] termios raw_settings_from(termios settings) noexcept
{
    // Bytes come one by one, not a line at a time after Enter.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    // The key is not shown.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as keys, which end the entry like any
    // key but "s": at the question they interrupt and stop nothing. At a word
    // prompt, in line mode, they still do.
    settings.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    // Ctrl+V and Ctrl+O arrive as keys, not as the terminal's own editing.
    settings.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    // Ctrl+S and Ctrl+Q arrive as keys, not as flow control.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    // A read returns as soon as one byte is there, with no timer.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// The terminal's settings, taken while the program holds it in the foreground.
[[nodiscard]] bool take_terminal_settings(int tty) noexcept
{
    return tcgetattr(tty, &saved_settings) == 0;
}

// Raw mode around one read, made from the settings taken last.
[[nodiscard]] bool enter_raw_mode(int tty) noexcept
{
    const termios raw = raw_settings_from(saved_settings);
    raw_terminal = tty;
    if (tcsetattr(tty, TCSANOW, &raw) != 0) {
        raw_terminal = -1;
        return false;
    }
    return true;
}

void leave_raw_mode(int tty) noexcept
{
    (void)tcsetattr(tty, TCSANOW, &saved_settings);
    raw_terminal = -1;
}

// For the handler of a signal that ends the program, before it does: the
// terminal's settings put back, when raw mode is on. Async-signal-safe.
void put_terminal_back_from_a_handler(const void* /*context*/) noexcept
{
    const int terminal = raw_terminal;
    if (terminal >= 0) {
        (void)tcsetattr(terminal, TCSANOW, &saved_settings);
    }
}
constexpr ending_step terminal_put_back{put_terminal_back_from_a_handler, nullptr};

}  // namespace

// /dev/tty as the session holds it: the process group that must be in the
// foreground, the dispositions of job control for the entry, and the
// terminal's settings put back by a signal that ends the program.
struct terminal_device {
    int tty = -1;
    pid_t process_group = 0;
    bool in_foreground = false;
    // Whether the settings to return to were taken since the terminal last
    // changed hands.
    bool settings_current = false;
    signal_dispositions dispositions;
    step_before_ending terminal_put_back_on_ending{terminal_put_back};

    explicit terminal_device(int tty_fd) : tty{tty_fd}, process_group{getpgrp()} {}
    terminal_device(const terminal_device&) = delete;
    terminal_device& operator=(const terminal_device&) = delete;
    terminal_device(terminal_device&&) = delete;
    terminal_device& operator=(terminal_device&&) = delete;
    ~terminal_device() { (void)::close(tty); }

    // Whether a try at a key waits for one when none was typed ahead.
    enum class when_none_typed { give_up, wait };

    // One try at a key: taken if typed ahead, else not yet, or waited for,
    // with `before_the_wait` run in raw mode first. Holds the handled
    // signals back for its length, so raw mode and its flag change together
    // and no stop or continue slips in between a check and the wait.
    [[nodiscard]] key_attempt try_key(when_none_typed when, const std::function<bool()>& before_the_wait) noexcept;

private:
    struct raw_read {
        ssize_t count;
        int error;
        unsigned char key;
    };
    // The phases of a try, each called with the handled signals held back.
    // The terminal held in the foreground, or the outcome when it isn't.
    [[nodiscard]] std::optional<key_outcome> wait_for_the_foreground() noexcept;
    // One byte in raw mode, which is on for this call only.
    [[nodiscard]] raw_read read_raw(when_none_typed when, const std::function<bool()>& before_the_wait,
                                    const signals_held& held) const noexcept;
    // What the read means for the caller; lets through a signal that came.
    [[nodiscard]] static key_attempt outcome_of(const raw_read& got, bool wait, const signals_held& held) noexcept;
};

void terminal_device_release::operator()(terminal_device* device) const noexcept
{
    std::default_delete<terminal_device>{}(device);
}

std::optional<key_outcome> terminal_device::wait_for_the_foreground() noexcept
{
    // The terminal changes hands only while the program is stopped.
    if (stopped_or_continued_since_last_asked()) {
        in_foreground = false;
        settings_current = false;
        return key_outcome::continued;
    }
    if (!in_foreground) {
        const pid_t foreground = tcgetpgrp(tty);
        if (foreground < 0) {
            return key_outcome::no_key;
        }
        in_foreground = foreground == process_group;
    }
    if (!in_foreground) {
        return stop_until_continued(dispositions) ? key_outcome::continued : key_outcome::no_key;
    }
    // Taken only while the program holds the terminal: from the background
    // they would be another job's, such as a shell's line editor with no echo.
    settings_current = settings_current || take_terminal_settings(tty);
    return settings_current ? std::nullopt : std::optional{key_outcome::no_key};
}

terminal_device::raw_read terminal_device::read_raw(when_none_typed when, const std::function<bool()>& before_the_wait,
                                                   const signals_held& held) const noexcept
{
    if (!enter_raw_mode(tty)) {
        return {-1, 0, 0};
    }
    const bool wait = when == when_none_typed::wait;
    if (wait && !before_the_wait()) {
        leave_raw_mode(tty);
        return {0, 0, 0};
    }
    unsigned char key = 0;
    ssize_t count = ::read(tty, &key, 1);
    if (count < 0 && errno == EAGAIN && wait && held.wait_for_input(tty)) {
        count = ::read(tty, &key, 1);
    }
    const int read_errno = errno;
    leave_raw_mode(tty);
    return {count, read_errno, key};
}

key_attempt terminal_device::outcome_of(const raw_read& got, bool wait, const signals_held& held) noexcept
{
    if (got.count == 1) {
        return {key_outcome::key, got.key};
    }
    if (got.count < 0 && got.error == EAGAIN && !wait) {
        return {key_outcome::not_yet, 0};
    }
    if (got.count < 0 && (got.error == EINTR || got.error == EAGAIN)) {
        // Out of raw mode now: an ending signal ends the program here.
        held.let_through();
        return {key_outcome::interrupted, 0};
    }
    return {key_outcome::no_key, 0};
}

key_attempt terminal_device::try_key(when_none_typed when, const std::function<bool()>& before_the_wait) noexcept
{
    const signals_held held;
    if (const std::optional<key_outcome> not_held = wait_for_the_foreground()) {
        return {*not_held, 0};
    }
    return outcome_of(read_raw(when, before_the_wait, held), when == when_none_typed::wait, held);
}


std::unique_ptr<terminal_device, terminal_device_release> open_terminal_device(std::error_code& failure)
{
    // Non-blocking: a key typed ahead is taken without a wait, and a key that
    // another reader took first can't hang the read.
    const int tty = ::open(terminal_session::device_name(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty < 0) {
        // No controlling terminal, or no device for one: nobody to ask. Any
        // other reason is a terminal there that the program can't reach.
        if (errno != ENXIO && errno != ENOENT) {
            failure = last_system_error();
        }
        return nullptr;
    }
    if (isatty(tty) == 0) {
        (void)::close(tty);
        return nullptr;
    }
    return std::unique_ptr<terminal_device, terminal_device_release>{new terminal_device{tty}};
}

terminal_session::clearing clearing_for(terminal_device* /*device*/) noexcept
{
    // Output that is no terminal, or a terminal of unknown type or one that
    // says it can't, gets no codes.
    const char* terminal_type = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): one thread only
    const std::string_view type = terminal_type != nullptr ? terminal_type : "";
    return isatty(STDOUT_FILENO) != 0 && !type.empty() && type != "dumb" ? terminal_session::clearing::as_text
                                                                          : terminal_session::clearing::none;
}

// Every terminal here takes the clearing as text.
void clear_through_console() noexcept {}

bool keys_come_among_words(const terminal_device* device) noexcept
{
    // Only the controlling terminal itself tells its foreground group.
    return device != nullptr && tcgetpgrp(STDIN_FILENO) >= 0;
}

key_attempt take_typed_key(terminal_device& device) noexcept
{
    return device.try_key(terminal_device::when_none_typed::give_up, {});
}

key_attempt wait_for_key(terminal_device& device, const std::function<bool()>& before_the_wait)
{
    return device.try_key(terminal_device::when_none_typed::wait, before_the_wait);
}

void drop_typed_keys(terminal_device& device) noexcept
{
    // From the background this would be a change to another job's terminal.
    if (tcgetpgrp(device.tty) == device.process_group) {
        (void)tcflush(device.tty, TCIFLUSH);
    }
}

bool window_closes_with_the_run() noexcept
{
    return false;
}

const char* terminal_session::device_name() noexcept
{
    return "/dev/tty";
}

}  // namespace rubrica::platform
