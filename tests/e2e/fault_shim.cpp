// Preloaded into the program to stand for a world that fails it, each fault
// chosen by a variable of the environment:
//   RUBRICA_TEST_FLOCK_ERRNO   every flock fails with this errno, as on a
//                              file system without locks; unset, flock locks;
//   RUBRICA_TEST_TTY_ERRNO     opening /dev/tty fails with this errno;
//   RUBRICA_TEST_NULL_ERRNO    opening /dev/null fails with this errno;
//   RUBRICA_TEST_SYNC_ERRNO    every fdatasync and fsync of a file fails with
//                              this errno, as on a failing disk; a folder's
//                              only where RUBRICA_TEST_SYNC_ONLY names it;
//   RUBRICA_TEST_SYNC_FAILURES with it, only this many syncs fail, and the
//                              ones after them work, as after a passing fault;
//   RUBRICA_TEST_SYNC_SPARE    with it, syncs of the file of this name
//                              work, so that only the others fail;
//   RUBRICA_TEST_SYNC_ONLY     with it, only syncs of the file of this name
//                              fail;
//   RUBRICA_TEST_SYNC_PAUSE    a sync of a file whose name starts with this
//                              first makes the file that
//                              RUBRICA_TEST_PAUSE_MARK names, then waits
//                              until that file is gone (a minute at most) or
//                              a signal comes: a sync that takes its time;
//   RUBRICA_TEST_CREATE_PAUSE  the same pause right after a file whose name
//                              starts with this is made (openat with
//                              O_CREAT | O_EXCL), before the call returns;
//   RUBRICA_TEST_CREATE_ERRNO  with RUBRICA_TEST_CREATE_FAILS, making a new
//                              file (openat with O_CREAT | O_EXCL) whose name
//                              starts with that fails with this errno, as on
//                              a full file system (ENOSPC);
//   RUBRICA_TEST_READ_EINTR    the first pread of a file of this name fails
//                              with EINTR, as a signal's interruption on NFS,
//                              FUSE or CIFS does;
//   RUBRICA_TEST_LOOKUP_PAUSE  the same pause after an openat of this name
//                              finds nothing there (ENOENT);
//   RUBRICA_TEST_LINK_PAUSE    the same pause after a readlinkat of a link of
//                              this name, by its name or by a descriptor of it;
//   RUBRICA_TEST_FCHOWN_ERRNO, RUBRICA_TEST_FSETXATTR_ERRNO,
//   RUBRICA_TEST_RENAME_ERRNO  every fchown, fsetxattr or renameat fails with
//                              this errno, as where the system can't give a
//                              file an owner or an attribute, or refuses a rename;
//   RUBRICA_TEST_SPAWN_LOG     posix_spawn starts nothing: it adds the path
//                              it was given to this file, a line each, and
//                              fails with ENOENT, as where there is no such program.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ctime>
#include <unistd.h>

namespace {

// The number in the variable, or -1 when it is not set. No allocation: this
// runs inside malloc.
long setting(const char* name)
{
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

// Whether the name of the file behind the descriptor, in any folder, is
// `name`, or with `prefix_only`, starts with it.
bool is_named(int fd, const char* name, bool prefix_only = false)
{
    char link[64];
    char path[4096];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) {
        return false;
    }
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    return prefix_only ? std::strncmp(base, name, std::strlen(name)) == 0 : std::strcmp(base, name) == 0;
}

// Makes the mark, then waits until it is gone (a minute at most) or a signal comes.
void wait_for_the_mark()
{
    const char* mark = std::getenv("RUBRICA_TEST_PAUSE_MARK");
    if (mark == nullptr) {
        return;
    }
    const int made = static_cast<int>(syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (made >= 0) {
        (void)close(made);
    }
    constexpr int steps = 6000;
    for (int step = 0; step < steps && access(mark, F_OK) == 0; ++step) {
        const timespec ten_milliseconds{0, 10'000'000};
        if (nanosleep(&ten_milliseconds, nullptr) != 0) {
            return;
        }
    }
}

// With `variable` naming a prefix of the file's name: waits for the mark.
void pause_if_asked(const char* variable, int fd)
{
    const char* prefix = std::getenv(variable);
    if (prefix != nullptr && is_named(fd, prefix, true)) {
        wait_for_the_mark();
    }
}

// The errno this sync fails with, or 0 where it goes through to the kernel.
int sync_fault(int fd)
{
    pause_if_asked("RUBRICA_TEST_SYNC_PAUSE", fd);
    static long failed = 0;
    const long code = setting("RUBRICA_TEST_SYNC_ERRNO");
    if (code < 0) {
        return 0;
    }
    if (const char* spare = std::getenv("RUBRICA_TEST_SYNC_SPARE"); spare != nullptr && is_named(fd, spare)) {
        return 0;
    }
    const char* only = std::getenv("RUBRICA_TEST_SYNC_ONLY");
    if (only != nullptr && !is_named(fd, only)) {
        return 0;
    }
    struct stat status {};
    if (only == nullptr && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        return 0;
    }
    if (const long failures = setting("RUBRICA_TEST_SYNC_FAILURES"); failures >= 0 && failed >= failures) {
        return 0;
    }
    ++failed;
    return static_cast<int>(code);
}

}  // namespace

extern "C" int flock(int fd, int operation)
{
    const long code = setting("RUBRICA_TEST_FLOCK_ERRNO");
    if (code < 0) {
        return static_cast<int>(syscall(SYS_flock, fd, operation));
    }
    errno = static_cast<int>(code);
    return -1;
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    const bool creates = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    if (const char* prefix = std::getenv("RUBRICA_TEST_CREATE_FAILS"); creates && prefix != nullptr) {
        const char* slash = std::strrchr(path, '/');
        if (std::strncmp(slash != nullptr ? slash + 1 : path, prefix, std::strlen(prefix)) == 0) {
            errno = static_cast<int>(setting("RUBRICA_TEST_CREATE_ERRNO"));
            return -1;
        }
    }
    const int fd = static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
    if (fd >= 0 && creates) {
        pause_if_asked("RUBRICA_TEST_CREATE_PAUSE", fd);
    }
    if (const char* name = std::getenv("RUBRICA_TEST_LOOKUP_PAUSE");
        fd < 0 && errno == ENOENT && name != nullptr && std::strcmp(path, name) == 0) {
        wait_for_the_mark();
        errno = ENOENT;
    }
    return fd;
}

// The errno that `variable` gives the call, or 0 where it goes through.
int forced_failure(const char* variable)
{
    const long code = setting(variable);
    return code > 0 ? static_cast<int>(code) : 0;
}

extern "C" int fchown(int fd, uid_t owner, gid_t group)
{
    if (const int error = forced_failure("RUBRICA_TEST_FCHOWN_ERRNO"); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    if (const int error = forced_failure("RUBRICA_TEST_FSETXATTR_ERRNO"); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    if (const int error = forced_failure("RUBRICA_TEST_RENAME_ERRNO"); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat, from_folder, from, to_folder, to));
}

extern "C" ssize_t readlinkat(int folder, const char* path, char* buffer, size_t size)
{
    const auto length = static_cast<ssize_t>(syscall(SYS_readlinkat, folder, path, buffer, size));
    const int error = errno;
    if (const char* name = std::getenv("RUBRICA_TEST_LINK_PAUSE");
        length >= 0 && name != nullptr && (std::strcmp(path, name) == 0 || (*path == '\0' && is_named(folder, name)))) {
        wait_for_the_mark();
    }
    errno = error;
    return length;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    static bool interrupted = false;
    if (const char* name = std::getenv("RUBRICA_TEST_READ_EINTR"); name != nullptr && !interrupted && is_named(fd, name)) {
        interrupted = true;
        errno = EINTR;
        return -1;
    }
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buffer, size, offset));
}

extern "C" int fdatasync(int fd)
{
    if (const int error = sync_fault(fd); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd)
{
    if (const int error = sync_fault(fd); error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    const char* log = std::getenv("RUBRICA_TEST_SPAWN_LOG");
    if (log == nullptr) {
        using spawn_function = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                       const posix_spawnattr_t*, char* const[], char* const[]);
        auto* const real = reinterpret_cast<spawn_function>(dlsym(RTLD_NEXT, "posix_spawn"));
        return real != nullptr ? real(pid, path, actions, attributes, argv, envp) : ENOSYS;
    }
    const int file = static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (file >= 0) {
        (void)!write(file, path, std::strlen(path));
        (void)!write(file, "\n", 1);
        (void)close(file);
    }
    return ENOENT;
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
    for (const auto& [device, variable] : {std::pair{"/dev/tty", "RUBRICA_TEST_TTY_ERRNO"},
                                           std::pair{"/dev/null", "RUBRICA_TEST_NULL_ERRNO"}}) {
        if (const long code = setting(variable); code >= 0 && std::strcmp(path, device) == 0) {
            errno = static_cast<int>(code);
            return -1;
        }
    }
    // Straight to the kernel: a sanitizer's runtime opens files before the
    // dynamic linker could find the C library's open for us.
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
