#include "platform/terminal.hpp"

#include <string_view>
#include <utility>

namespace rubrica::platform {

namespace {

// "\x1b[3J" also drops the scrollback, as "cls" does.
constexpr std::string_view clear_sequence = "\x1b[H\x1b[2J\x1b[3J";

// How one try at a key ended.
enum class key_outcome {
    key,          // here it is
    no_key,       // none will come: no terminal to ask, or it failed
    not_yet,      // none typed ahead; only a wait would bring one
    interrupted,  // a signal came first; the next try carries it out
};

struct key_attempt {
    key_outcome result;
    unsigned char key;
};

// The platform's primitives, each in its section below.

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

}  // namespace

terminal_session::terminal_session(std::ostream& screen, words_buffer& words, std::function<bool()> before_a_wait)
    : screen_{screen}, words_{words}, before_a_wait_{std::move(before_a_wait)},
      device_{open_terminal_device(failure_)}, clearing_{clearing_for(device_.get())},
      keys_among_words_{keys_come_among_words(device_.get())}
{
}

terminal_session::~terminal_session() = default;

void terminal_session::clear_screen() const
{
    switch (clearing_) {
    case clearing::none:
        return;
    case clearing::as_text:
        // Goes out with the text that follows, in one write.
        screen_ << clear_sequence;
        return;
    case clearing::through_console:
        screen_.flush();
        clear_through_console();
        return;
    }
}

std::optional<unsigned char> terminal_session::read_key()
{
    if (!device_) {
        return std::nullopt;
    }
    // Back in line mode after the last key, the terminal hands over all that
    // was typed since as one line; a key pasted after the words is there.
    if (keys_among_words_) {
        if (const std::optional<unsigned char> pasted = words_.take_key_after_line()) {
            return pasted;
        }
    }
    // A key typed ahead is taken at once. Only before a real wait is
    // whatever the screen shows as stored made safe, or the entry ended if
    // it can't be, and the screen sent, so the question is there to answer:
    // once for the whole read, however often a signal makes it try again.
    bool ready_to_wait = false;
    const std::function<bool()> before_the_wait = [this, &ready_to_wait] {
        if (!ready_to_wait) {
            if (!before_a_wait_()) {
                return false;
            }
            screen_.flush();
            ready_to_wait = true;
        }
        return true;
    };
    bool wait = false;
    for (;;) {
        const key_attempt attempt = wait ? wait_for_key(*device_, before_the_wait) : take_typed_key(*device_);
        switch (attempt.result) {
        case key_outcome::key:
            return attempt.key;
        case key_outcome::no_key:
            return std::nullopt;
        case key_outcome::not_yet:
            wait = true;
            break;
        case key_outcome::interrupted:
            // Carried out at the next try: a stop, a continue, raw mode again.
            break;
        }
    }
}

void terminal_session::discard_typed_keys() const
{
    if (device_) {
        drop_typed_keys(*device_);
    }
}

}  // namespace rubrica::platform

#if defined(_WIN32)

#include <array>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

namespace {

// What _getch makes of a key pressed: its character, or for a key with none
// (an arrow, a function key) the 0xE0 that starts its codes. A character
// outside ASCII is never an answer, so it stands as 0xFF. Empty for a key
// released, or one that only changes others, as Shift does.
[[nodiscard]] std::optional<unsigned char> key_of(const KEY_EVENT_RECORD& key) noexcept
{
    if (key.bKeyDown == 0) {
        return std::nullopt;
    }
    if (key.uChar.UnicodeChar != 0) {
        return key.uChar.UnicodeChar < 0x80 ? static_cast<unsigned char>(key.uChar.UnicodeChar) : 0xFF;
    }
    switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
        return std::nullopt;
    default:
        return 0xE0;
    }
}

// The first key among the first few events waiting, taken out of the queue
// with the events before it; empty when none is there. The C runtime's
// _kbhit would copy the whole queue each time.
[[nodiscard]] std::optional<unsigned char> take_waiting_key(HANDLE keyboard) noexcept
{
    std::array<INPUT_RECORD, 16> events{};
    DWORD count = 0;
    if (PeekConsoleInputW(keyboard, events.data(), static_cast<DWORD>(events.size()), &count) == 0) {
        return std::nullopt;
    }
    for (DWORD at = 0; at < count; ++at) {
        const INPUT_RECORD& event = events.at(at);
        if (event.EventType != KEY_EVENT) {
            continue;
        }
        if (const std::optional<unsigned char> key = key_of(event.Event.KeyEvent)) {
            DWORD taken = 0;
            return ReadConsoleInputW(keyboard, events.data(), at + 1, &taken) != 0 ? key : std::nullopt;
        }
    }
    return std::nullopt;
}

// The keyboard as _getch reads it, for as long as it lives: no echo, no
// line editing, and Ctrl+C a key like any other.
class raw_console_mode {
public:
    explicit raw_console_mode(HANDLE keyboard) noexcept
        : keyboard_{keyboard}, mode_known_{GetConsoleMode(keyboard, &mode_) != 0}
    {
        if (mode_known_) {
            (void)SetConsoleMode(keyboard_, 0);
        }
    }
    raw_console_mode(const raw_console_mode&) = delete;
    raw_console_mode& operator=(const raw_console_mode&) = delete;
    raw_console_mode(raw_console_mode&&) = delete;
    raw_console_mode& operator=(raw_console_mode&&) = delete;
    ~raw_console_mode()
    {
        if (mode_known_) {
            (void)SetConsoleMode(keyboard_, mode_);
        }
    }

    // The next key, waited for; empty when the console fails.
    [[nodiscard]] std::optional<unsigned char> wait() const noexcept
    {
        INPUT_RECORD event{};
        DWORD got = 0;
        while (ReadConsoleInputW(keyboard_, &event, 1, &got) != 0) {
            if (got == 1 && event.EventType == KEY_EVENT) {
                if (const std::optional<unsigned char> key = key_of(event.Event.KeyEvent)) {
                    return key;
                }
            }
        }
        return std::nullopt;
    }

private:
    HANDLE keyboard_;
    DWORD mode_ = 0;
    bool mode_known_;
};

}  // namespace

// The console's keyboard, whatever standard input is, and the output mode
// to give back.
struct terminal_device {
    HANDLE keyboard = INVALID_HANDLE_VALUE;
    DWORD output_mode = 0;
    bool output_mode_changed = false;

    terminal_device() = default;
    terminal_device(const terminal_device&) = delete;
    terminal_device& operator=(const terminal_device&) = delete;
    terminal_device(terminal_device&&) = delete;
    terminal_device& operator=(terminal_device&&) = delete;
    ~terminal_device()
    {
        if (output_mode_changed) {
            (void)SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), output_mode);
        }
        if (keyboard != INVALID_HANDLE_VALUE) {
            (void)CloseHandle(keyboard);
        }
    }
};

void terminal_device_release::operator()(terminal_device* device) const noexcept
{
    std::default_delete<terminal_device>{}(device);
}

namespace {

std::unique_ptr<terminal_device, terminal_device_release> open_terminal_device(std::error_code& /*failure*/)
{
    // The console's own key queue keeps a paste's keys and words in order.
    std::unique_ptr<terminal_device, terminal_device_release> device{new terminal_device};
    device->keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    return device;
}

terminal_session::clearing clearing_for(terminal_device* device) noexcept
{
    // A console that takes the clearing as text gets it with the text that
    // follows, in one write; an older one is cleared through its own calls.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode) == 0) {
        return terminal_session::clearing::none;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        return terminal_session::clearing::as_text;
    }
    device->output_mode = mode;
    device->output_mode_changed = SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    return device->output_mode_changed ? terminal_session::clearing::as_text
                                       : terminal_session::clearing::through_console;
}

void clear_through_console() noexcept
{
    // As "cls" does, scrollback included.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(output, &screen) == 0) {
        return;
    }
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    const COORD home{0, 0};
    DWORD written = 0;
    (void)FillConsoleOutputCharacterW(output, L' ', cells, home, &written);
    (void)FillConsoleOutputAttribute(output, screen.wAttributes, cells, home, &written);
    (void)SetConsoleCursorPosition(output, home);
}

// The console's key queue holds keys and words apart from standard input.
bool keys_come_among_words(const terminal_device* /*device*/) noexcept
{
    return false;
}

// cppcheck-suppress constParameter ; the POSIX one changes the device
key_attempt take_typed_key(terminal_device& device) noexcept
{
    if (device.keyboard == INVALID_HANDLE_VALUE) {
        return {key_outcome::no_key, 0};
    }
    const std::optional<unsigned char> typed = take_waiting_key(device.keyboard);
    return typed ? key_attempt{key_outcome::key, *typed} : key_attempt{key_outcome::not_yet, 0};
}

key_attempt wait_for_key(terminal_device& device, const std::function<bool()>& before_the_wait)
{
    // The keys are taken one by one before the question shows, so that a
    // Ctrl+C typed at it is already a key.
    const raw_console_mode keys{device.keyboard};
    if (!before_the_wait()) {
        return {key_outcome::no_key, 0};
    }
    const std::optional<unsigned char> key = keys.wait();
    return key ? key_attempt{key_outcome::key, *key} : key_attempt{key_outcome::no_key, 0};
}

void drop_typed_keys(terminal_device& device) noexcept
{
    if (device.keyboard != INVALID_HANDLE_VALUE) {
        (void)FlushConsoleInputBuffer(device.keyboard);
    }
}

}  // namespace

const char* terminal_session::device_name() noexcept
{
    return "CONIN$";
}

}  // namespace rubrica::platform

#else  // POSIX

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/job_control.hpp"
#include "platform/system_error.hpp"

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
void put_terminal_back_from_a_handler() noexcept
{
    const int terminal = raw_terminal;
    if (terminal >= 0) {
        (void)tcsetattr(terminal, TCSANOW, &saved_settings);
    }
}

}  // namespace

// /dev/tty as the session holds it: the process group that must be in the
// foreground, and the signal dispositions of the entry.
struct terminal_device {
    int tty = -1;
    pid_t process_group = 0;
    bool in_foreground = false;
    // Whether the settings to return to were taken since the terminal last
    // changed hands.
    bool settings_current = false;
    signal_dispositions dispositions{put_terminal_back_from_a_handler};

    explicit terminal_device(int tty_fd) : tty{tty_fd}, process_group{getpgrp()} {}
    terminal_device(const terminal_device&) = delete;
    terminal_device& operator=(const terminal_device&) = delete;
    terminal_device(terminal_device&&) = delete;
    terminal_device& operator=(terminal_device&&) = delete;
    ~terminal_device() { (void)::close(tty); }

    // One try at a key: taken if typed ahead, else not yet, or waited for
    // when `before_the_wait` is given, which runs in raw mode first. Holds
    // the handled signals back for its length, so raw mode and its flag
    // change together and no stop or continue slips in between a check and the wait.
    [[nodiscard]] key_attempt try_key(const std::function<bool()>* before_the_wait) noexcept;

private:
    struct raw_read {
        ssize_t count;
        int error;
        unsigned char key;
    };
    // The phases of a try, each called with the handled signals held back.
    // The terminal held in the foreground, or the outcome when it isn't.
    [[nodiscard]] std::optional<key_outcome> take_foreground() noexcept;
    // One byte in raw mode, which is on for this call only.
    [[nodiscard]] raw_read read_raw(const std::function<bool()>* before_the_wait,
                                    const signals_held& held) const noexcept;
    // What the read means for the caller; lets through a signal that came.
    [[nodiscard]] static key_attempt outcome_of(const raw_read& got, bool wait, const signals_held& held) noexcept;
};

void terminal_device_release::operator()(terminal_device* device) const noexcept
{
    std::default_delete<terminal_device>{}(device);
}

std::optional<key_outcome> terminal_device::take_foreground() noexcept
{
    // The terminal changes hands only while the program is stopped.
    if (stopped_or_continued_since_last_asked()) {
        in_foreground = false;
        settings_current = false;
    }
    if (!in_foreground) {
        const pid_t foreground = tcgetpgrp(tty);
        if (foreground < 0) {
            return key_outcome::no_key;
        }
        in_foreground = foreground == process_group;
    }
    if (!in_foreground) {
        return stop_until_continued(dispositions) ? key_outcome::interrupted : key_outcome::no_key;
    }
    // Taken only while the program holds the terminal: from the background
    // they would be another job's, such as a shell's line editor with no echo.
    settings_current = settings_current || take_terminal_settings(tty);
    return settings_current ? std::nullopt : std::optional{key_outcome::no_key};
}

terminal_device::raw_read terminal_device::read_raw(const std::function<bool()>* before_the_wait,
                                                   const signals_held& held) const noexcept
{
    if (!enter_raw_mode(tty)) {
        return {-1, 0, 0};
    }
    const bool wait = before_the_wait != nullptr;
    if (wait && !(*before_the_wait)()) {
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

key_attempt terminal_device::try_key(const std::function<bool()>* before_the_wait) noexcept
{
    const signals_held held;
    if (const std::optional<key_outcome> not_held = take_foreground()) {
        return {*not_held, 0};
    }
    return outcome_of(read_raw(before_the_wait, held), before_the_wait != nullptr, held);
}

namespace {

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
    return device.try_key(nullptr);
}

key_attempt wait_for_key(terminal_device& device, const std::function<bool()>& before_the_wait)
{
    return device.try_key(&before_the_wait);
}

void drop_typed_keys(terminal_device& device) noexcept
{
    // From the background this would be a change to another job's terminal.
    if (tcgetpgrp(device.tty) == device.process_group) {
        (void)tcflush(device.tty, TCIFLUSH);
    }
}

}  // namespace

const char* terminal_session::device_name() noexcept
{
    return "/dev/tty";
}

}  // namespace rubrica::platform

#endif
