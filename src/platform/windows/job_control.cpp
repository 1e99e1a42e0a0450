#include "platform/job_control.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

namespace {

// The registry of steps, shared with the handler, which runs on a thread of
// its own; steps are registered and removed on the main thread alone.
constexpr int most_steps = 4;
std::array<std::atomic<const ending_step*>, most_steps> registered_steps{};

// Whether the registry has a step in any slot.
[[nodiscard]] bool any_step_registered() noexcept
{
    return std::ranges::any_of(registered_steps,
                               [](const std::atomic<const ending_step*>& step) { return step.load() != nullptr; });
}

BOOL WINAPI take_steps_then_end(DWORD event)
{
    for (int slot = most_steps - 1; slot >= 0; --slot) {
        if (const ending_step* step = registered_steps.at(static_cast<std::size_t>(slot)).load()) {
            step->take(step->context);
        }
    }
    // Ended here, with the status Windows' own handler gives a Ctrl+C or a
    // Ctrl+Break, and at once, as a signal ends a run on POSIX: wine's own
    // handler ends it with 0, as if it had gone well.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        (void)TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    return FALSE;  // a window closed or a logoff: the next handler, in the end the default one, ends the process
}

}  // namespace

step_before_ending::step_before_ending(const ending_step& step) noexcept
{
    for (int slot = 0; slot < most_steps && slot_ < 0; ++slot) {
        if (registered_steps.at(static_cast<std::size_t>(slot)).load() == nullptr) {
            slot_ = slot;
        }
    }
    if (slot_ < 0 || (!any_step_registered() && SetConsoleCtrlHandler(take_steps_then_end, TRUE) == 0)) {
        slot_ = -1;
        return;
    }
    registered_steps.at(static_cast<std::size_t>(slot_)).store(&step);
}

step_before_ending::~step_before_ending()
{
    if (slot_ < 0) {
        return;
    }
    registered_steps.at(static_cast<std::size_t>(slot_)).store(nullptr);
    if (!any_step_registered()) {
        (void)SetConsoleCtrlHandler(take_steps_then_end, FALSE);
    }
}

}  // namespace rubrica::platform
