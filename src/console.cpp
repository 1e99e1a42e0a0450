#include "console.hpp"

#include <cstdlib>
#include <iostream>

#if defined(_WIN32)

#include <conio.h>

namespace rubrica::console {

void clear_screen()
{
    std::cout.flush();
    (void)std::system("cls");
}

std::optional<unsigned char> read_key()
{
    const int key = _getch();
    if (key == EOF) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(key);
}

void discard_typed_keys()
{
    while (_kbhit() != 0) {
        (void)_getch();
    }
}

void open_page(const char* path)
{
    std::cout.flush();
    // The command processor starts whatever is associated with the extension.
    (void)std::system(path);
}

}  // namespace rubrica::console

#else  // POSIX

#include <array>
#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <spawn.h>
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
constexpr const char* clear_sequence = "\x1b[H\x1b[2J\x1b[3J";

// Shared with the signal handler, which must put the terminal back before the
// program dies or stops. Written only while no handler is installed, except
// the descriptor, which is set last and cleared first.
volatile std::sig_atomic_t raw_terminal_fd = -1;
termios saved_settings{};
termios raw_settings{};

extern "C" void restore_terminal_and_resend(int signal_number)
{
    const int saved_errno = errno;
    const int fd = raw_terminal_fd;
    if (signal_number == SIGCONT) {
        // Back from a stop: the key is still awaited.
        if (fd >= 0) {
            (void)tcsetattr(fd, TCSANOW, &raw_settings);
        }
        errno = saved_errno;
        return;
    }
    if (fd >= 0) {
        (void)tcsetattr(fd, TCSANOW, &saved_settings);
    }
    // Let the signal take its normal course, so the parent sees it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours {};
    (void)sigaction(signal_number, &default_action, &ours);
    sigset_t just_this{};
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    (void)raise(signal_number);
    // raise() returns while the signal is blocked; it is delivered on unblocking.
    // cppcheck-suppress unreachableCode
    (void)pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    // Only a stop comes back here: continued, or never stopped at all, as in
    // a process group that no shell controls. Either way the key is still awaited.
    (void)sigaction(signal_number, &ours, nullptr);
    if (fd >= 0) {
        (void)tcsetattr(fd, TCSANOW, &raw_settings);
    }
    errno = saved_errno;
}

class file_descriptor {
public:
    explicit file_descriptor(int fd) noexcept : fd_{fd} {}
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    file_descriptor(file_descriptor&&) = delete;
    file_descriptor& operator=(file_descriptor&&) = delete;
    ~file_descriptor()
    {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
    }
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

[[nodiscard]] file_descriptor open_terminal() noexcept
{
    return file_descriptor{::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)};
}

// Raw mode for the length of one key read: entered without flushing, so keys
// typed ahead still count, and left however the read ends, signals included.
class raw_mode {
public:
    explicit raw_mode(int fd) noexcept : fd_{fd}
    {
        if (tcgetattr(fd, &saved_settings) != 0) {
            return;
        }
        raw_settings = saved_settings;
        raw_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw_settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
        raw_settings.c_cc[VMIN] = 1;
        raw_settings.c_cc[VTIME] = 0;
        install_handlers();
        raw_terminal_fd = fd;
        active_ = tcsetattr(fd, TCSANOW, &raw_settings) == 0;
    }
    raw_mode(const raw_mode&) = delete;
    raw_mode& operator=(const raw_mode&) = delete;
    raw_mode(raw_mode&&) = delete;
    raw_mode& operator=(raw_mode&&) = delete;
    ~raw_mode()
    {
        if (raw_terminal_fd < 0) {
            return;
        }
        (void)tcsetattr(fd_, TCSANOW, &saved_settings);
        raw_terminal_fd = -1;
        restore_handlers();
    }
    [[nodiscard]] bool active() const noexcept { return active_; }

private:
    void install_handlers() noexcept
    {
        struct sigaction ours {};
        ours.sa_handler = restore_terminal_and_resend;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        // Held back while the handlers change, so that a signal the parent chose
        // to ignore is never handled, not even for a moment.
        sigset_t handled{};
        sigemptyset(&handled);
        for (const auto& saved : previous_actions_) {
            sigaddset(&handled, saved.signal_number);
        }
        sigset_t previous_mask{};
        (void)pthread_sigmask(SIG_BLOCK, &handled, &previous_mask);
        for (auto& [signal_number, previous] : previous_actions_) {
            (void)sigaction(signal_number, &ours, &previous);
            if (previous.sa_handler == SIG_IGN) {
                (void)sigaction(signal_number, &previous, nullptr);
            }
        }
        (void)pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    }
    void restore_handlers() noexcept
    {
        for (const auto& [signal_number, previous] : previous_actions_) {
            (void)sigaction(signal_number, &previous, nullptr);
        }
    }

    struct saved_action {
        // cppcheck-suppress unusedStructMember ; cppcheck misses structured bindings
        int signal_number;
        struct sigaction previous;
    };

    int fd_;
    bool active_ = false;
    std::array<saved_action, 6> previous_actions_{{{SIGINT, {}},
                                                   {SIGTERM, {}},
                                                   {SIGHUP, {}},
                                                   {SIGQUIT, {}},
                                                   {SIGTSTP, {}},
                                                   {SIGCONT, {}}}};
};

}  // namespace

void clear_screen()
{
    // Goes out with the text that follows, in one write.
    if (isatty(STDOUT_FILENO) != 0) {
        std::cout << clear_sequence;
    }
}

std::optional<unsigned char> read_key()
{
    const file_descriptor terminal = open_terminal();
    if (terminal.get() < 0) {
        return std::nullopt;
    }
    const raw_mode raw{terminal.get()};
    if (!raw.active()) {
        return std::nullopt;
    }
    unsigned char key = 0;
    ssize_t count = 0;
    do {
        count = ::read(terminal.get(), &key, 1);
    } while (count < 0 && errno == EINTR);
    if (count != 1) {
        return std::nullopt;
    }
    return key;
}

void discard_typed_keys()
{
    const file_descriptor terminal = open_terminal();
    if (terminal.get() >= 0) {
        (void)tcflush(terminal.get(), TCIFLUSH);
    }
}

void open_page(const char* path)
{
    std::cout.flush();
    std::string opener_name{page_opener};
    std::string page{path};
    std::array<char*, 3> arguments{opener_name.data(), page.data(), nullptr};
    pid_t opener = 0;
    if (posix_spawnp(&opener, page_opener, nullptr, nullptr, arguments.data(), environ) != 0) {
        return;
    }
    // Wait: a terminal browser may take over the terminal.
    int status = 0;
    while (waitpid(opener, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace rubrica::console

#endif
