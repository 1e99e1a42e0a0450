// Preloaded into the program to stand for a world that fails it, each fault
// chosen by a variable of the environment:
//   RUBRICA_TEST_FLOCK_ERRNO   every flock fails with this errno, as on a
//                              file system without locks;
//   RUBRICA_TEST_MALLOC_LIMIT  every allocation of at least this many bytes
//                              fails, as when memory runs short;
//   RUBRICA_TEST_TTY_ERRNO     opening /dev/tty fails with this errno.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>

extern "C" void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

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

extern "C" void* malloc(std::size_t size)
{
    static const long limit = setting("RUBRICA_TEST_MALLOC_LIMIT");
    if (limit >= 0 && size >= static_cast<std::size_t>(limit)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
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
    using open_function = int (*)(const char*, int, ...);
    static const auto real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
    return real_open(path, flags, mode);
}
