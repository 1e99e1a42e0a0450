/*
 * Puts the null device on each standard stream found closed, so that no file opened later takes
 * descriptor 0, 1 or 2, then has SIGXFSZ ignored.
 */
#include "platform/start_up.hpp"

#include "platform/job_control.hpp"
#include "platform/system_error.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rubrica::platform {

std::error_code start_up() noexcept
{
    // Upwards, so that the lower descriptors are open already: with 1 and 2 closed, open() gives
    // 1, then 2.
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: the one that is closed.
            errno = 0;
            const int null_device = ::open(null_device_name, O_RDWR);
            if (null_device < 0 || (null_device != stream && dup2(null_device, stream) != stream)) {
                return last_system_error();
            }
            if (null_device != stream) {
                (void)::close(null_device);
            }
        }
    }
    // A write past the size limit now fails with EFBIG instead of ending the program.
    ignore_file_size_limit_signal();
    return {};
}

}  // namespace rubrica::platform
