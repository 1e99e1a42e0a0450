#include "platform/standard_streams.hpp"
#include "platform/standard_streams_parts.hpp"

#include "platform/job_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

// After a read or write that moved nothing: whether to try again, as for an
// interruption, or for a descriptor left non-blocking once it is ready.
[[nodiscard]] bool try_again(int descriptor, short ready_for) noexcept
{
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd stream{descriptor, ready_for, 0};
    return poll(&stream, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

long write_standard_output(const char* bytes, std::size_t count) noexcept
{
    for (;;) {
        // A stop (Ctrl+Z at a word prompt) that came meanwhile, before the next write.
        (void)carry_out_pending_stop();
        const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written >= 0 || !try_again(STDOUT_FILENO, POLLOUT)) {
            return written;
        }
    }
}

// One look with no wait, which costs far less than the sync and the
// screen's send that words already there spare.
bool words_waiting(typed_text_state& /*typed*/) noexcept
{
    // Words already typed, pasted or piped in are read without a wait: then
    // neither the records nor the screen need to go out first.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) == 1 && (input.revents & POLLIN) != 0;
}

long read_standard_input(char* bytes, std::size_t count, typed_text_state& typed) noexcept
{
    for (;;) {
        // A stop (Ctrl+Z at a word prompt) that came meanwhile, before the
        // next read; continued, the caller shows the prompt again first.
        if (carry_out_pending_stop()) {
            typed.continued = true;
            errno = EINTR;
            return -1;
        }
        const ssize_t got = ::read(STDIN_FILENO, bytes, count);
        if (got >= 0 || !try_again(STDIN_FILENO, POLLIN)) {
            return got;
        }
    }
}

bool screen_in_the_foreground() noexcept
{
    const pid_t foreground = tcgetpgrp(STDOUT_FILENO);
    return foreground >= 0 && foreground == getpgrp();
}

bool errors_share_the_screen() noexcept
{
    struct stat output {};
    struct stat errors {};
    return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           fstat(STDERR_FILENO, &errors) == 0 && output.st_rdev == errors.st_rdev;
}

}  // namespace rubrica::platform
