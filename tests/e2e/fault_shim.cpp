// Preloaded into the program to stand for a world that fails it, each fault
// chosen by a variable of the environment:
//   RUBRICA_TEST_FLOCK_ERRNO   every flock fails with this errno, as on a
//                              file system without locks;
//   RUBRICA_TEST_TTY_ERRNO     opening /dev/tty fails with this errno;
//   RUBRICA_TEST_SYNC_ERRNO    every fdatasync and fsync fails with this
//                              errno, as on a failing disk.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The number in the variable, or -1 when it is not set. No allocation: this
// runs inside malloc.
long setting(const char* name)
{
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

}  // namespace

extern "C" int flock(int /*fd*/, int /*operation*/)
{
    const long code = setting("RUBRICA_TEST_FLOCK_ERRNO");
    if (code < 0) {
        return 0;
    }
    errno = static_cast<int>(code);
    return -1;
}

extern "C" int fdatasync(int fd)
{
    if (const long code = setting("RUBRICA_TEST_SYNC_ERRNO"); code >= 0) {
        errno = static_cast<int>(code);
        return -1;
    }
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd)
{
    if (const long code = setting("RUBRICA_TEST_SYNC_ERRNO"); code >= 0) {
        errno = static_cast<int>(code);
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (std::strcmp(path, "/dev/tty") == 0) {
        if (const long code = setting("RUBRICA_TEST_TTY_ERRNO"); code >= 0) {
            errno = static_cast<int>(code);
            return -1;
        }
    }
    // Straight to the kernel: a sanitizer's runtime opens files before the
    // dynamic linker could find the C library's open for us.
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
