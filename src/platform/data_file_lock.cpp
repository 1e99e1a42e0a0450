#include "platform/data_file_lock.hpp"

#include "platform/file_access.hpp"

#include <cerrno>

#if defined(_WIN32)

#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

std::FILE* data_file_claim::open_emptied(const char* path)
{
    // The sharing mode the file is opened with is the hold: it lasts until
    // the file is closed.
    const int file = open_own_file(path, open_purpose::records);
    if (file < 0) {
        held_elsewhere_ = _doserrno == ERROR_SHARING_VIOLATION;
        return nullptr;
    }
    // The stream first, so a failure leaves the last run's records as they were.
    std::FILE* stream = _fdopen(file, "r+b");
    if (stream != nullptr && _chsize_s(file, 0) != 0) {
        const int saved_errno = errno;
        (void)std::fclose(stream);
        errno = saved_errno;
        return nullptr;
    }
    if (stream == nullptr) {
        const int saved_errno = errno;
        (void)_close(file);
        errno = saved_errno;
    }
    return stream;
}

}  // namespace rubrica::platform

#else  // POSIX

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

std::FILE* data_file_claim::open_emptied(const char* path)
{
    // Not emptied on opening: the file is another run's until the lock says otherwise.
    const int file = open_own_file(path, open_purpose::records);
    if (file < 0) {
        return nullptr;
    }
    const auto fail = [file] {
        const int saved_errno = errno;
        (void)::close(file);
        errno = saved_errno;
        return nullptr;
    };
    // A file system without locks still gets its contacts, unguarded. The
    // lock goes with the descriptor, when the stream is closed.
    if (flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        held_elsewhere_ = true;
        return fail();
    }
    // The stream first, so a failure leaves the last run's records as they were.
    std::FILE* stream = fdopen(file, "r+b");
    if (stream == nullptr) {
        return fail();
    }
    struct stat status {};
    if (fstat(file, &status) != 0 || (S_ISREG(status.st_mode) && ftruncate(file, 0) != 0)) {
        const int saved_errno = errno;
        (void)std::fclose(stream);
        errno = saved_errno;
        return nullptr;
    }
    return stream;
}

}  // namespace rubrica::platform

#endif
