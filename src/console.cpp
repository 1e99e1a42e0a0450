#include "console.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace rubrica::console {

namespace {

// The standard descriptors, with interruptions by signals taken care of:
// a count of bytes moved, or -1 with errno.
[[nodiscard]] long write_standard_output(const char* bytes, std::size_t count) noexcept;
[[nodiscard]] long read_standard_input(char* bytes, std::size_t count) noexcept;

[[nodiscard]] std::error_code errno_code() noexcept
{
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

screen_buffer::screen_buffer() : block_{std::make_unique_for_overwrite<std::array<char, block_size>>()} {}

void screen_buffer::send(std::span<const char> bytes) noexcept
{
    // After a failure the rest is dropped: the dialogue goes on without a screen.
    while (!bytes.empty() && !failure_) {
        const long written = write_standard_output(bytes.data(), bytes.size());
        if (written < 0) {
            failure_ = errno_code();
        } else {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
    }
}

void screen_buffer::send_buffered() noexcept
{
    send(std::span{*block_}.first(used_));
    used_ = 0;
}

screen_buffer::int_type screen_buffer::overflow(int_type byte)
{
    if (traits_type::eq_int_type(byte, traits_type::eof())) {
        return traits_type::not_eof(byte);
    }
    if (used_ == block_size) {
        send_buffered();
    }
    block_->at(used_++) = traits_type::to_char_type(byte);
    return byte;
}

std::streamsize screen_buffer::xsputn(const char* bytes, std::streamsize count)
{
    const std::span text{bytes, static_cast<std::size_t>(count)};
    if (text.size() > block_size - used_) {
        send_buffered();
    }
    if (text.size() >= block_size) {
        send(text);  // too long to gather: straight out, after what came before it
    } else {
        std::copy(text.begin(), text.end(), std::span{*block_}.subspan(used_).begin());
        used_ += text.size();
    }
    return count;
}

int screen_buffer::sync()
{
    send_buffered();
    // A failure is kept, not passed on: the stream stays usable.
    return 0;
}

words_buffer::words_buffer(screen_buffer& screen)
    : screen_{screen}, block_{std::make_unique_for_overwrite<std::array<char, block_size>>()}
{
    setg(block_->data(), block_->data(), block_->data());
}

words_buffer::int_type words_buffer::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (failure_) {
        return traits_type::eof();
    }
    // About to wait: whatever was asked must be on the screen.
    screen_.pubsync();
    const long count = read_standard_input(block_->data(), block_size);
    if (count <= 0) {
        if (count < 0) {
            failure_ = errno_code();
        }
        return traits_type::eof();
    }
    const std::span<char> got = std::span{*block_}.first(static_cast<std::size_t>(count));
    setg(got.data(), got.data(), std::to_address(got.end()));
    return traits_type::to_int_type(*gptr());
}

}  // namespace rubrica::console

#if defined(_WIN32)

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace rubrica::console {

namespace {

[[nodiscard]] bool is_console(HANDLE handle) noexcept
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

long write_standard_output(const char* bytes, std::size_t count) noexcept
{
    const auto size = static_cast<unsigned int>(std::min<std::size_t>(count, screen_buffer::block_size));
    return _write(1, bytes, size);
}

// Typed at the console, words come as the console's wide characters and are
// kept as UTF-8, the same bytes as on every other platform; from a file or a
// pipe they stay byte for byte.
class console_words {
public:
    // UTF-8 bytes of what was typed, up to `count`; 0 at the end of the
    // input, which Ctrl+Z marks as the C runtime takes it.
    [[nodiscard]] long read(char* bytes, std::size_t count) noexcept
    {
        // A UTF-16 unit never takes more than three bytes of UTF-8; a pair takes four.
        std::array<wchar_t, words_buffer::block_size / 3> typed{};
        const std::size_t room = std::min(typed.size(), count / 3);
        std::size_t units = 0;
        while (units == 0 && !ended_) {
            if (carried_ != 0) {
                typed[units++] = std::exchange(carried_, wchar_t{0});
            }
            DWORD got = 0;
            if (ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), &typed.at(units), static_cast<DWORD>(room - units), &got,
                             nullptr) == 0) {
                errno = EIO;
                return -1;
            }
            units += got;
            const auto kept = typed.begin() + static_cast<std::ptrdiff_t>(units);
            if (const auto end_mark = std::find(typed.begin(), kept, L'\x1a'); end_mark != kept) {
                ended_ = true;
                units = static_cast<std::size_t>(end_mark - typed.begin());
            } else if (units > 0 && typed.at(units - 1) >= 0xD800 && typed.at(units - 1) <= 0xDBFF) {
                // Half a pair: kept for the read that brings the other half.
                carried_ = typed.at(--units);
            }
        }
        if (units == 0) {
            return 0;
        }
        const int size = WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(units), bytes,
                                             static_cast<int>(count), nullptr, nullptr);
        if (size <= 0) {
            errno = EILSEQ;
            return -1;
        }
        return size;
    }

private:
    wchar_t carried_ = 0;
    bool ended_ = false;
};

long read_standard_input(char* bytes, std::size_t count) noexcept
{
    static const bool from_console = is_console(GetStdHandle(STD_INPUT_HANDLE));
    static console_words typed;
    if (from_console) {
        return typed.read(bytes, count);
    }
    return _read(0, bytes, static_cast<unsigned int>(std::min<std::size_t>(count, words_buffer::block_size)));
}

}  // namespace

// The C runtime keeps descriptors 0 to 2 for the standard streams even in a
// process that has none, so no file the program opens can take their place.
void fill_closed_standard_streams() noexcept {}

struct terminal_session::terminal {};

terminal_session::terminal_session(std::ostream& screen) : screen_{screen}
{
    clears_screen_ = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

terminal_session::~terminal_session() = default;

void terminal_session::clear_screen() const
{
    // Through the console itself, as "cls" does, scrollback included; output
    // that is no console gets nothing of it.
    if (!clears_screen_) {
        return;
    }
    screen_.flush();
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

std::optional<unsigned char> terminal_session::read_key()
{
    screen_.flush();
    const int key = _getch();
    if (key == EOF) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(key);
}

void terminal_session::discard_typed_keys() const
{
    while (_kbhit() != 0) {
        (void)_getch();
    }
}

std::FILE* data_file_claim::open_emptied(const char* path)
{
    // Others may read the file while it is ours, but not write it.
    int file = -1;
    const errno_t error =
        _sopen_s(&file, path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        held_elsewhere_ = _doserrno == ERROR_SHARING_VIOLATION;
        errno = error;
        return nullptr;
    }
    std::FILE* stream = nullptr;
    if (_chsize_s(file, 0) != 0 || (stream = _fdopen(file, "wb")) == nullptr) {
        const int saved_errno = errno;
        (void)_close(file);
        errno = saved_errno;
    }
    return stream;
}

// The sharing mode holds only while the data file is open.
void data_file_claim::release() noexcept {}

data_file_claim::~data_file_claim() = default;

bool open_page(const char* path)
{
    // The shell's "open" for the file's type, as a double click in Explorer:
    // the associated browser shows it, and the file itself is never run.
    std::array<wchar_t, MAX_PATH> relative{};
    std::array<wchar_t, 32768> full{};
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, relative.data(), static_cast<int>(relative.size())) == 0 ||
        GetFullPathNameW(relative.data(), static_cast<DWORD>(full.size()), full.data(), nullptr) == 0) {
        return false;
    }
    // Some file types' handlers are COM objects that want this thread set up.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", full.data(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // Anything above 32 is success.
    return result > 32;
}

}  // namespace rubrica::console

#else  // POSIX

#include <array>
#include <csignal>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Not every unistd.h declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace rubrica::console {

namespace {

#if defined(__APPLE__)
constexpr const char* page_opener = "open";
#else
constexpr const char* page_opener = "xdg-open";
#endif

// "\x1b[3J" also drops the scrollback, as "cls" does.
constexpr std::string_view clear_sequence = "\x1b[H\x1b[2J\x1b[3J";

// Signals whose default action ends the program: the terminal is put back
// first. And the job-control signals, which the main flow carries out.
constexpr std::array<int, 13> ending_signals{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                                             SIGPIPE, SIGXCPU, SIGXFSZ, SIGABRT, SIGVTALRM, SIGPROF};
constexpr std::array<int, 4> job_control_signals{SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// Shared with the signal handlers; the program keeps nothing else global.
// The terminal's descriptor while raw mode is on, else -1.
volatile std::sig_atomic_t raw_terminal = -1;
// Written before any handler is installed, then only read.
termios saved_settings{};
// A stop asked for (its signal), and a continue, left for the main flow.
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t continued = 0;

extern "C" void restore_terminal_then_default(int signal_number)
{
    const int saved_errno = errno;
    const int terminal = raw_terminal;
    if (terminal >= 0) {
        (void)tcsetattr(terminal, TCSANOW, &saved_settings);
    }
    // The action is the default again (SA_RESETHAND). Raised anew, the signal
    // waits until this handler returns, then ends the program its own way.
    (void)raise(signal_number);
    // raise() returns here: the signal stays pending until the handler ends.
    // cppcheck-suppress unreachableCode
    errno = saved_errno;
}

extern "C" void note_job_control(int signal_number)
{
    if (signal_number == SIGCONT) {
        continued = 1;
    } else {
        stop_requested = signal_number;
    }
}

[[nodiscard]] sigset_t handled_signals() noexcept
{
    sigset_t handled{};
    sigemptyset(&handled);
    for (const int signal_number : ending_signals) {
        sigaddset(&handled, signal_number);
    }
    for (const int signal_number : job_control_signals) {
        sigaddset(&handled, signal_number);
    }
    return handled;
}

// Holds the handled signals back for as long as it lives.
class signals_held {
public:
    signals_held() noexcept
    {
        const sigset_t handled = handled_signals();
        (void)pthread_sigmask(SIG_BLOCK, &handled, &previous_);
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
    signals_held(signals_held&&) = delete;
    signals_held& operator=(signals_held&&) = delete;
    ~signals_held() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    [[nodiscard]] const sigset_t& previous() const noexcept { return previous_; }

    // Lets through, then holds back again, whatever is pending: a signal that
    // a handler raised anew to end the program takes its default course here.
    void let_through() const noexcept
    {
        sigset_t held{};
        (void)pthread_sigmask(SIG_SETMASK, &previous_, &held);
        (void)pthread_sigmask(SIG_SETMASK, &held, nullptr);
    }

private:
    sigset_t previous_{};
};

// Stops the process as the signal's default action does, so a shell sees
// the job stopped, and returns once it is continued, or at once where the
// kernel drops the stop (a process group that no shell controls). Called
// with the handled signals held back and the terminal out of raw mode.
void stop_as_by(int signal_number) noexcept
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours {};
    (void)sigaction(signal_number, &default_action, &ours);
    (void)raise(signal_number);  // pending while held back, so it returns
    // cppcheck-suppress unreachableCode
    sigset_t just_this{};
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    (void)pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);  // stopped here
    (void)pthread_sigmask(SIG_BLOCK, &just_this, nullptr);
    (void)sigaction(signal_number, &ours, nullptr);
}

// Carries out what the job-control handlers left, and tells whether there
// was anything: after a stop or a continue the terminal may have changed
// hands. Called with the handled signals held back, so no flag changes under it.
bool take_job_control() noexcept
{
    bool taken = false;
    while (stop_requested != 0 || continued != 0) {
        const int stop = stop_requested;
        stop_requested = 0;
        continued = 0;
        if (stop != 0) {
            stop_as_by(stop);
        }
        taken = true;
    }
    return taken;
}

// Stops asked for while the standard streams are read or written, where the
// terminal is never raw; free when there are none. The continue that follows
// a stop is left for the key read, which must look at the terminal again.
void take_stop_if_any() noexcept
{
    if (stop_requested != 0) {
        const signals_held held;
        const int stop = stop_requested;
        stop_requested = 0;
        stop_as_by(stop);
    }
}

long write_standard_output(const char* bytes, std::size_t count) noexcept
{
    for (;;) {
        take_stop_if_any();
        const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written >= 0 || errno != EINTR) {
            return written;
        }
    }
}

long read_standard_input(char* bytes, std::size_t count) noexcept
{
    for (;;) {
        take_stop_if_any();
        const ssize_t got = ::read(STDIN_FILENO, bytes, count);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace

void fill_closed_standard_streams() noexcept
{
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: the one that is closed.
            const int null_device = ::open("/dev/null", O_RDWR);
            if (null_device >= 0 && null_device != stream) {
                (void)dup2(null_device, stream);
                (void)::close(null_device);
            }
        }
    }
}

// The terminal as the session holds it: /dev/tty, its settings, the
// process group that must be in the foreground, and the handlers replaced.
struct terminal_session::terminal {
    static constexpr std::size_t signal_count = ending_signals.size() + job_control_signals.size();

    int fd = -1;
    termios raw{};
    pid_t process_group = 0;
    bool in_foreground = false;
    std::array<int, signal_count> signals{};
    std::array<struct sigaction, signal_count> previous{};
    std::array<bool, signal_count> ours{};

    explicit terminal(int terminal_fd) noexcept;
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;
    terminal(terminal&&) = delete;
    terminal& operator=(terminal&&) = delete;
    ~terminal();

    [[nodiscard]] bool handles(int signal_number) const noexcept
    {
        for (std::size_t at = 0; at < signal_count; ++at) {
            if (signals.at(at) == signal_number) {
                return ours.at(at);
            }
        }
        return false;
    }

    enum class outcome { key, no_key, not_yet, interrupted };
    struct attempt {
        outcome result;
        unsigned char key;
    };
    // One try at a key in raw mode: taken if typed ahead, else not yet, or
    // waited for when `wait` is set. Called with the handled signals held back.
    [[nodiscard]] attempt try_key(bool wait) noexcept;
    // In the background: stopped, and continued, as a job is; false where
    // no stop can happen. Called with the handled signals held back.
    [[nodiscard]] bool stopped_in_background() const noexcept;
};

// As a console's key read: no echo, no line editing, and every control key,
// flow control and Ctrl+V included, arrives as a key.
[[nodiscard]] termios raw_settings_from(termios settings) noexcept
{
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

terminal_session::terminal::terminal(int terminal_fd) noexcept
    : fd{terminal_fd}, raw{raw_settings_from(saved_settings)}, process_group{getpgrp()}
{
    std::copy(ending_signals.begin(), ending_signals.end(), signals.begin());
    std::copy(job_control_signals.begin(), job_control_signals.end(), signals.begin() + ending_signals.size());
    const sigset_t handled = handled_signals();
    const signals_held held;
    for (std::size_t at = 0; at < signal_count; ++at) {
        (void)sigaction(signals.at(at), nullptr, &previous.at(at));
        // What the parent chose to ignore stays ignored, not handled even for a moment.
        if (previous.at(at).sa_handler == SIG_IGN) {
            continue;
        }
        const bool ends = at < ending_signals.size();
        struct sigaction action {};
        action.sa_mask = handled;
        action.sa_handler = ends ? restore_terminal_then_default : note_job_control;
        // Job control is never restarted past: a key read must see it.
        action.sa_flags = ends ? static_cast<int>(SA_RESETHAND) : 0;
        ours.at(at) = sigaction(signals.at(at), &action, nullptr) == 0;
    }
}

terminal_session::terminal::~terminal()
{
    {
        const signals_held held;
        for (std::size_t at = 0; at < signal_count; ++at) {
            if (ours.at(at)) {
                (void)sigaction(signals.at(at), &previous.at(at), nullptr);
            }
        }
        // A stop that came too late for the main flow takes its default course now.
        const int stop = stop_requested;
        stop_requested = 0;
        continued = 0;
        if (stop != 0) {
            (void)raise(stop);
        }
    }
    (void)::close(fd);
}

bool terminal_session::terminal::stopped_in_background() const noexcept
{
    // As any job that touches the terminal from the background, wait to be
    // brought back; where no stop can happen, there is nothing to wait for.
    if (!handles(SIGTTOU)) {
        return false;
    }
    stop_as_by(SIGTTOU);
    sigset_t pending{};
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

terminal_session::terminal::attempt terminal_session::terminal::try_key(bool wait) noexcept
{
    // Held back everywhere but in the wait, so raw mode and its flag change
    // together and no stop or continue slips in between a check and the wait.
    const signals_held held;
    // The terminal changes hands only while the program is stopped.
    if (take_job_control() || !in_foreground) {
        const pid_t foreground = tcgetpgrp(fd);
        if (foreground < 0) {
            return {outcome::no_key, 0};
        }
        in_foreground = foreground == process_group;
    }
    if (!in_foreground) {
        return {stopped_in_background() ? outcome::interrupted : outcome::no_key, 0};
    }

    raw_terminal = fd;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        raw_terminal = -1;
        return {outcome::no_key, 0};
    }
    unsigned char key = 0;
    ssize_t count = ::read(fd, &key, 1);
    if (count < 0 && errno == EAGAIN && wait) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        // The one place where the handled signals get through.
        if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &held.previous()) > 0) {
            count = ::read(fd, &key, 1);
        }
    }
    const int read_errno = errno;
    (void)tcsetattr(fd, TCSANOW, &saved_settings);
    raw_terminal = -1;

    if (count == 1) {
        return {outcome::key, key};
    }
    if (count < 0 && read_errno == EAGAIN && !wait) {
        return {outcome::not_yet, 0};
    }
    if (count < 0 && (read_errno == EINTR || read_errno == EAGAIN)) {
        // Out of raw mode now: an ending signal ends the program here.
        held.let_through();
        return {outcome::interrupted, 0};
    }
    return {outcome::no_key, 0};
}

terminal_session::terminal_session(std::ostream& screen) : screen_{screen}
{
    const char* terminal_type = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): one thread only
    clears_screen_ = isatty(STDOUT_FILENO) != 0 && (terminal_type == nullptr || std::string_view{terminal_type} != "dumb");

    // Non-blocking: a key typed ahead is taken without a wait, and a key that
    // another reader took first can't hang the read.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    if (tcgetattr(fd, &saved_settings) != 0) {
        (void)::close(fd);
        return;
    }
    terminal_ = std::make_unique<terminal>(fd);
}

terminal_session::~terminal_session() = default;

void terminal_session::clear_screen() const
{
    // Goes out with the text that follows, in one write.
    if (clears_screen_) {
        screen_ << clear_sequence;
    }
}

std::optional<unsigned char> terminal_session::read_key()
{
    if (!terminal_) {
        return std::nullopt;
    }
    // A key typed ahead is taken at once; only before a real wait must the
    // screen go out, so that the question is there while the key is awaited.
    bool wait = false;
    for (;;) {
        if (wait) {
            screen_.flush();
        }
        const terminal::attempt attempt = terminal_->try_key(wait);
        switch (attempt.result) {
        case terminal::outcome::key:
            return attempt.key;
        case terminal::outcome::no_key:
            return std::nullopt;
        case terminal::outcome::not_yet:
            wait = true;
            break;
        case terminal::outcome::interrupted:
            // Carried out at the next try: a stop, a continue, raw mode again.
            break;
        }
    }
}

void terminal_session::discard_typed_keys() const
{
    // From the background this would be a change to another job's terminal.
    if (terminal_ && tcgetpgrp(terminal_->fd) == terminal_->process_group) {
        (void)tcflush(terminal_->fd, TCIFLUSH);
    }
}

std::FILE* data_file_claim::open_emptied(const char* path)
{
    // Not emptied on opening: the file is another run's until the lock says otherwise.
    const int file = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) {
        return nullptr;
    }
    const auto fail = [file] {
        const int saved_errno = errno;
        (void)::close(file);
        errno = saved_errno;
        return nullptr;
    };
    // A file system without locks still gets its contacts, unguarded.
    if (flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        held_elsewhere_ = true;
        return fail();
    }
    struct stat status {};
    if (fstat(file, &status) != 0 || (S_ISREG(status.st_mode) && ftruncate(file, 0) != 0)) {
        return fail();
    }
    // A descriptor of its own keeps the lock after the stream is closed.
    lock_ = fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    std::FILE* stream = fdopen(file, "wb");
    if (stream == nullptr) {
        return fail();
    }
    return stream;
}

void data_file_claim::release() noexcept
{
    if (lock_ >= 0) {
        (void)::close(lock_);
        lock_ = -1;
    }
}

data_file_claim::~data_file_claim()
{
    release();
}

bool open_page(const char* path)
{
    std::string opener_name{page_opener};
    std::string page{path};
    std::array<char*, 3> arguments{opener_name.data(), page.data(), nullptr};
    pid_t opener = 0;
    if (posix_spawnp(&opener, page_opener, nullptr, nullptr, arguments.data(), environ) != 0) {
        return false;
    }
    // Wait: a terminal browser may take over the terminal.
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(opener, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == opener && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace rubrica::console

#endif
