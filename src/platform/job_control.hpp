#pragma once

// Job control while the entry lasts, and every signal disposition the
// program sets. What Ctrl+Z does depends on where the program is:
//
// - At a word prompt the terminal is in line mode, and turns Ctrl+Z into
//   SIGTSTP: the job stops at once (the handler only notes the stop, and
//   the standard streams carry it out before their next read or write), the
//   terminal is left as the user had it, and `fg` goes on at the prompt.
// - At the question the terminal is raw, with ISIG off: Ctrl+Z, like Ctrl+C
//   and Ctrl+\, arrives as a key, and like any key but "s" ends the entry.
//   A stop sent by another program (kill -TSTP) is carried out as soon as
//   the key read is out of raw mode; the terminal is taken again, with its
//   settings as they are then, when the job is continued.
// - In the background, the key read stops the job as any job that touches
//   its terminal is stopped (SIGTTOU), and waits to be brought back; where
//   nothing can stop it, it never touches the terminal.
//
// A signal that ends the program first takes the steps registered for it
// (the terminal put back, a fresh file removed), then ends the program the
// signal's own way; one that the parent ignored stays ignored. On Windows,
// which has no job control, the same steps are taken on Ctrl+C, Ctrl+Break
// or the console closed.
//
// The handlers cover the whole entry, not only the key read, as OpenSSH's
// readpassphrase covers its one read: a stop can come at a word prompt too,
// and a continue anywhere, and the next key read must know of it, since the
// terminal may have changed hands and its settings with it. They are also
// installed once for the entry rather than around every key, which keeps a
// contact typed ahead at a dozen system calls.
//
// This file knows nothing of the terminal or the page: what an ending
// signal must put back or take away first are steps they register.

#include <array>
#include <memory>

namespace rubrica::platform {

// A step taken just before a signal ends the program, in its handler (on
// Windows, on the thread a console event runs on): it does only what is
// async-signal-safe, with `context` as it was registered.
struct ending_step {
    void (*take)(const void* context) noexcept;
    const void* context;
};

// For as long as it lives, `step` is taken by a signal that ends the
// program, after any step registered after it and before any registered
// before, as git's sigchain keeps its handlers. The one handler of ending
// signals is installed with the first step registered and the earlier
// actions are put back with the last. `step` must outlive it.
class step_before_ending {
public:
    explicit step_before_ending(const ending_step& step) noexcept;
    step_before_ending(const step_before_ending&) = delete;
    step_before_ending& operator=(const step_before_ending&) = delete;
    step_before_ending(step_before_ending&&) = delete;
    step_before_ending& operator=(step_before_ending&&) = delete;
    ~step_before_ending();

private:
    // Its place in the registry; none where the registry was full.
    int slot_ = -1;
};

// For the whole run: a write past the file size limit (ulimit -f) fails
// with "File too large", which the program tells, instead of the signal
// ending it half-way through a record.
void ignore_file_size_limit_signal() noexcept;

// The dispositions of job control for the entry phase, for as long as it
// lives: each stop and continue signal gets its handler, and its earlier
// action back at the end. A stop that came too late for the main flow
// takes its course then.
class signal_dispositions {
public:
    signal_dispositions();
    signal_dispositions(const signal_dispositions&) = delete;
    signal_dispositions& operator=(const signal_dispositions&) = delete;
    signal_dispositions(signal_dispositions&&) = delete;
    signal_dispositions& operator=(signal_dispositions&&) = delete;
    ~signal_dispositions();

    // Whether the program handles the signal: not when the parent had it ignored.
    [[nodiscard]] bool handles(int signal_number) const noexcept;

private:
    struct earlier_actions;
    std::unique_ptr<earlier_actions> earlier_;
};

// The handled signals held back for as long as it lives, so that no stop or
// continue slips in between a look at the terminal and a wait for it.
class signals_held {
public:
    signals_held() noexcept;
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
    signals_held(signals_held&&) = delete;
    signals_held& operator=(signals_held&&) = delete;
    ~signals_held();

    // Waits until the descriptor has a byte to read, with the signals let
    // through for the wait alone; false when one came first.
    [[nodiscard]] bool wait_for_input(int descriptor) const noexcept;
    // Lets through, then holds back again, whatever is pending: a signal that
    // a handler raised anew to end the program takes its default course here.
    void let_through() const noexcept;

private:
    // The signals held back before: the system's own set, in room of the
    // size it takes (128 bytes with glibc and musl alike).
    alignas(8) std::array<unsigned char, 128> earlier_{};
};

// Carries out a stop that a handler left for the main flow, as the
// signal's default action would have: before the standard streams read or
// write, at a word prompt.
// Whether there was one, and the job was continued since.
[[nodiscard]] bool carry_out_pending_stop() noexcept;

// The same for the key read, which also needs to know whether the job was
// stopped or continued since it last asked: the terminal may have changed
// hands meanwhile, and its settings with it.
[[nodiscard]] bool stopped_or_continued_since_last_asked() noexcept;

// From the background: stops the process, as any job that touches its
// terminal is stopped, and tells whether it was continued; false where no
// stop can happen, so there is nothing to wait for. With the signals held.
[[nodiscard]] bool stop_until_continued(const signal_dispositions& dispositions) noexcept;

}  // namespace rubrica::platform
