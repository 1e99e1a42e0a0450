#include "platform/job_control.hpp"

#if defined(_WIN32)

#include <array>
#include <atomic>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

namespace {

// Shared with the handler, which runs on a thread of its own.
std::atomic<last_step_on_ending_signal::step> step_to_take{nullptr};

BOOL WINAPI take_last_step_then_default(DWORD /*event*/)
{
    if (const last_step_on_ending_signal::step last_step = step_to_take.load()) {
        last_step();
    }
    return FALSE;  // the next handler, in the end the default one, ends the process
}

}  // namespace

last_step_on_ending_signal::last_step_on_ending_signal(step last_step) noexcept
{
    step_to_take.store(last_step);
    handled_ = SetConsoleCtrlHandler(take_last_step_then_default, TRUE) != 0 ? 1U : 0U;
}

last_step_on_ending_signal::~last_step_on_ending_signal()
{
    step_to_take.store(nullptr);
    if (handled_ != 0) {
        (void)SetConsoleCtrlHandler(take_last_step_then_default, FALSE);
    }
}

}  // namespace rubrica::platform

#else  // POSIX

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

// What the program does with each signal while the entry lasts.
enum class on_signal {
    restore_then_end,  // the default ends the program: the terminal is put back first
    stop_later,        // a stop, carried out by the main flow outside raw mode
    note_continue,     // the terminal may have changed hands: looked at again
};

struct handled_signal {
    int number;
    on_signal action;
};

// SIGXFSZ is not here: it is ignored for the whole run.
constexpr std::array<handled_signal, 16> handled_signals{{
    {SIGHUP, on_signal::restore_then_end},
    {SIGINT, on_signal::restore_then_end},
    {SIGQUIT, on_signal::restore_then_end},
    {SIGTERM, on_signal::restore_then_end},
    {SIGALRM, on_signal::restore_then_end},
    {SIGUSR1, on_signal::restore_then_end},
    {SIGUSR2, on_signal::restore_then_end},
    {SIGPIPE, on_signal::restore_then_end},
    {SIGXCPU, on_signal::restore_then_end},
    {SIGABRT, on_signal::restore_then_end},
    {SIGVTALRM, on_signal::restore_then_end},
    {SIGPROF, on_signal::restore_then_end},
    {SIGTSTP, on_signal::stop_later},
    {SIGTTIN, on_signal::stop_later},
    {SIGTTOU, on_signal::stop_later},
    {SIGCONT, on_signal::note_continue},
}};

// Shared with the signal handlers, which can reach nothing else.
// A stop asked for (its signal), and a continue, left for the main flow.
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t continued = 0;
// What an ending signal puts back first, as the terminal gave it.
std::atomic<ending_step> put_back_before_ending{nullptr};
static_assert(std::atomic<ending_step>::is_always_lock_free, "read by a signal handler");

extern "C" void restore_terminal_then_default(int signal_number)
{
    const int saved_errno = errno;
    if (const ending_step put_back = put_back_before_ending.load()) {
        put_back();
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
    // As the kernel does with stops still pending: a continue cancels a stop
    // not yet carried out, such as one from a read just before `fg`.
    if (signal_number == SIGCONT) {
        continued = 1;
        stop_requested = 0;
    } else {
        stop_requested = signal_number;
    }
}

[[nodiscard]] sigset_t handled_signal_set() noexcept
{
    sigset_t handled{};
    sigemptyset(&handled);
    for (const handled_signal& signal : handled_signals) {
        sigaddset(&handled, signal.number);
    }
    return handled;
}

// The set kept by signals_held, in the room it keeps it in.
[[nodiscard]] sigset_t set_in(const std::array<unsigned char, 128>& room) noexcept
{
    static_assert(sizeof(sigset_t) <= sizeof room && alignof(sigset_t) <= 8, "signals_held's room");
    sigset_t signals{};
    std::memcpy(&signals, room.data(), sizeof signals);
    return signals;
}

// Stops the process as the signal's default action would, so a shell sees
// the job stopped, and returns once it is continued, or at once where the
// kernel drops the stop (a process group that no shell controls). Called
// with the handled signals held back and the terminal out of raw mode.
void stop_as_the_default_would(int signal_number) noexcept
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

// A continue that came after the stop was asked for and is still held back:
// the stop is overtaken, as the kernel drops a stop that a continue overtakes.
[[nodiscard]] bool continue_pending() noexcept
{
    sigset_t pending{};
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

}  // namespace

void ignore_file_size_limit_signal() noexcept
{
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

struct signal_dispositions::earlier_actions {
    struct earlier_action {
        struct sigaction action;
        bool replaced;
    };
    // Row by row with handled_signals.
    std::array<earlier_action, handled_signals.size()> rows{};
};

signal_dispositions::signal_dispositions(ending_step before_ending) : earlier_{std::make_unique<earlier_actions>()}
{
    put_back_before_ending.store(before_ending);
    const sigset_t handled = handled_signal_set();
    const signals_held held;
    for (std::size_t at = 0; at < handled_signals.size(); ++at) {
        const handled_signal& signal = handled_signals.at(at);
        earlier_actions::earlier_action& earlier = earlier_->rows.at(at);
        (void)sigaction(signal.number, nullptr, &earlier.action);
        // What the parent chose to ignore stays ignored, not handled even for a moment.
        if (earlier.action.sa_handler == SIG_IGN) {
            continue;
        }
        const bool ends = signal.action == on_signal::restore_then_end;
        struct sigaction action {};
        action.sa_mask = handled;
        action.sa_handler = ends ? restore_terminal_then_default : note_job_control;
        // Job control is never restarted past: a key read must see it.
        action.sa_flags = ends ? static_cast<int>(SA_RESETHAND) : 0;
        earlier.replaced = sigaction(signal.number, &action, nullptr) == 0;
    }
}

signal_dispositions::~signal_dispositions()
{
    const signals_held held;
    for (std::size_t at = 0; at < handled_signals.size(); ++at) {
        if (earlier_->rows.at(at).replaced) {
            (void)sigaction(handled_signals.at(at).number, &earlier_->rows.at(at).action, nullptr);
        }
    }
    put_back_before_ending.store(nullptr);
    // A stop that came too late for the main flow takes its default course now.
    const int stop = stop_requested;
    stop_requested = 0;
    continued = 0;
    if (stop != 0) {
        (void)raise(stop);
    }
}

bool signal_dispositions::handles(int signal_number) const noexcept
{
    for (std::size_t at = 0; at < handled_signals.size(); ++at) {
        if (handled_signals.at(at).number == signal_number) {
            return earlier_->rows.at(at).replaced;
        }
    }
    return false;
}

signals_held::signals_held() noexcept
{
    const sigset_t handled = handled_signal_set();
    sigset_t earlier{};
    (void)pthread_sigmask(SIG_BLOCK, &handled, &earlier);
    std::memcpy(earlier_.data(), &earlier, sizeof earlier);
}

signals_held::~signals_held()
{
    const sigset_t earlier = set_in(earlier_);
    (void)pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

bool signals_held::wait_for_input(int descriptor) const noexcept
{
    // Any descriptor number will do: a shell may have opened a thousand before.
    pollfd readable{descriptor, POLLIN, 0};
    const sigset_t earlier = set_in(earlier_);
    return ppoll(&readable, 1, nullptr, &earlier) > 0;
}

void signals_held::let_through() const noexcept
{
    const sigset_t earlier = set_in(earlier_);
    sigset_t held{};
    (void)pthread_sigmask(SIG_SETMASK, &earlier, &held);
    (void)pthread_sigmask(SIG_SETMASK, &held, nullptr);
}

namespace {

// Carries out a pending stop; with `take_continue`, also takes the note of a
// continue. Whether there was either.
bool carry_out_job_control(bool take_continue) noexcept
{
    const auto pending = [take_continue] { return stop_requested != 0 || (take_continue && continued != 0); };
    if (!pending()) {
        return false;
    }
    // Held back, so that no flag changes under the checks below.
    const signals_held held;
    bool stopped_or_continued = false;
    while (pending()) {
        const int stop = stop_requested;
        stop_requested = 0;
        if (take_continue) {
            continued = 0;
        }
        if (stop != 0 && !continue_pending()) {
            stop_as_the_default_would(stop);
        }
        stopped_or_continued = true;
    }
    return stopped_or_continued;
}

}  // namespace

void carry_out_pending_stop() noexcept
{
    (void)carry_out_job_control(false);
}

bool stopped_or_continued_since_last_asked() noexcept
{
    return carry_out_job_control(true);
}

namespace {

// Shared with the handler: the step, none outside its time.
std::atomic<last_step_on_ending_signal::step> step_to_take{nullptr};
static_assert(std::atomic<last_step_on_ending_signal::step>::is_always_lock_free, "read by a signal handler");

extern "C" void take_last_step_then_default(int signal_number)
{
    const int saved_errno = errno;
    if (const last_step_on_ending_signal::step last_step = step_to_take.load()) {
        last_step();
    }
    (void)raise(signal_number);  // the default again (SA_RESETHAND), once this returns
    // cppcheck-suppress unreachableCode
    errno = saved_errno;
}

}  // namespace

last_step_on_ending_signal::last_step_on_ending_signal(step last_step) noexcept
{
    step_to_take.store(last_step);
    const sigset_t handled = handled_signal_set();
    for (std::size_t row = 0; row < handled_signals.size(); ++row) {
        const handled_signal& signal = handled_signals.at(row);
        struct sigaction earlier {};
        if (signal.action != on_signal::restore_then_end || sigaction(signal.number, nullptr, &earlier) != 0 ||
            earlier.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_mask = handled;
        action.sa_handler = take_last_step_then_default;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        if (sigaction(signal.number, &action, nullptr) == 0) {
            handled_ |= 1U << row;
        }
    }
}

last_step_on_ending_signal::~last_step_on_ending_signal()
{
    step_to_take.store(nullptr);
    // Outside the entry, the program keeps every other disposition as it found it: the default.
    for (std::size_t row = 0; row < handled_signals.size(); ++row) {
        if ((handled_ >> row & 1U) != 0) {
            (void)std::signal(handled_signals.at(row).number, SIG_DFL);
        }
    }
}

bool stop_until_continued(const signal_dispositions& dispositions) noexcept
{
    if (!dispositions.handles(SIGTTOU)) {
        return false;
    }
    stop_as_the_default_would(SIGTTOU);
    return continue_pending();
}

}  // namespace rubrica::platform

#endif
