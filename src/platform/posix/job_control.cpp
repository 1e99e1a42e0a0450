#include "platform/job_control.hpp"

#include <algorithm>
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
    steps_then_end,    // the default ends the program: the registered steps are taken first
    stop_later,        // a stop, carried out by the main flow outside raw mode
    note_continue,     // the terminal may have changed hands: looked at again
};

struct handled_signal {
    int number;
    on_signal action;
};

// SIGXFSZ is not here: it is ignored for the whole run.
constexpr std::array<handled_signal, 16> handled_signals{{
    {SIGHUP, on_signal::steps_then_end},
    {SIGINT, on_signal::steps_then_end},
    {SIGQUIT, on_signal::steps_then_end},
    {SIGTERM, on_signal::steps_then_end},
    {SIGALRM, on_signal::steps_then_end},
    {SIGUSR1, on_signal::steps_then_end},
    {SIGUSR2, on_signal::steps_then_end},
    {SIGPIPE, on_signal::steps_then_end},
    {SIGXCPU, on_signal::steps_then_end},
    {SIGABRT, on_signal::steps_then_end},
    {SIGVTALRM, on_signal::steps_then_end},
    {SIGPROF, on_signal::steps_then_end},
    {SIGTSTP, on_signal::stop_later},
    {SIGTTIN, on_signal::stop_later},
    {SIGTTOU, on_signal::stop_later},
    {SIGCONT, on_signal::note_continue},
}};

// Shared with the signal handlers, which can reach nothing else.
// A stop asked for (its signal), and a continue, left for the main flow.
volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t continued = 0;
// The registry of steps before an ending signal, newest in the highest slot
// in use, as the handler reads it.
constexpr int most_steps = 4;
std::array<std::atomic<const ending_step*>, most_steps> registered_steps{};
static_assert(std::atomic<const ending_step*>::is_always_lock_free, "read by a signal handler");

extern "C" void take_steps_then_default(int signal_number)
{
    const int saved_errno = errno;
    for (int slot = most_steps - 1; slot >= 0; --slot) {
        if (const ending_step* step = registered_steps.at(static_cast<std::size_t>(slot)).load()) {
            step->take(step->context);
        }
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

signal_dispositions::signal_dispositions() : earlier_{std::make_unique<earlier_actions>()}
{
    const sigset_t handled = handled_signal_set();
    const signals_held held;
    for (std::size_t at = 0; at < handled_signals.size(); ++at) {
        const handled_signal& signal = handled_signals.at(at);
        earlier_actions::earlier_action& earlier = earlier_->rows.at(at);
        // The ending signals are the registry's (step_before_ending).
        if (signal.action == on_signal::steps_then_end) {
            continue;
        }
        (void)sigaction(signal.number, nullptr, &earlier.action);
        // What the parent chose to ignore stays ignored, not handled even for a moment.
        if (earlier.action.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_mask = handled;
        action.sa_handler = note_job_control;
        // Job control is never restarted past: a key read must see it.
        action.sa_flags = 0;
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

bool carry_out_pending_stop() noexcept
{
    return carry_out_job_control(false);
}

bool stopped_or_continued_since_last_asked() noexcept
{
    return carry_out_job_control(true);
}

namespace {

// Whether the registry has a step in any slot.
[[nodiscard]] bool any_step_registered() noexcept
{
    return std::ranges::any_of(registered_steps,
                               [](const std::atomic<const ending_step*>& step) { return step.load() != nullptr; });
}

// The registry's one handler, for each ending signal but those the parent
// chose to ignore, which stay ignored.
void install_the_ending_handler() noexcept
{
    const sigset_t handled = handled_signal_set();
    for (const handled_signal& signal : handled_signals) {
        struct sigaction earlier {};
        if (signal.action != on_signal::steps_then_end || sigaction(signal.number, nullptr, &earlier) != 0 ||
            earlier.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_mask = handled;
        action.sa_handler = take_steps_then_default;
        // Taken once: the signal then ends the program, never handled again.
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        (void)sigaction(signal.number, &action, nullptr);
    }
}

// Each ending signal that has the registry's handler gets the default back:
// the action it had, as a program started with none but ignored ones has.
void restore_the_ending_signals() noexcept
{
    for (const handled_signal& signal : handled_signals) {
        struct sigaction current {};
        if (signal.action == on_signal::steps_then_end && sigaction(signal.number, nullptr, &current) == 0 &&
            current.sa_handler == take_steps_then_default) {
            (void)std::signal(signal.number, SIG_DFL);
        }
    }
}

}  // namespace

step_before_ending::step_before_ending(const ending_step& step) noexcept
{
    // Held back, so that no handler runs while the registry changes.
    const signals_held held;
    for (int slot = 0; slot < most_steps && slot_ < 0; ++slot) {
        if (registered_steps.at(static_cast<std::size_t>(slot)).load() == nullptr) {
            slot_ = slot;
        }
    }
    if (slot_ < 0) {
        return;
    }
    if (!any_step_registered()) {
        install_the_ending_handler();
    }
    registered_steps.at(static_cast<std::size_t>(slot_)).store(&step);
}

step_before_ending::~step_before_ending()
{
    if (slot_ < 0) {
        return;
    }
    const signals_held held;
    registered_steps.at(static_cast<std::size_t>(slot_)).store(nullptr);
    if (!any_step_registered()) {
        restore_the_ending_signals();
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
