#include "platform/data_file_lock.hpp"

#include <cerrno>

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

std::FILE* data_file_claim::open_emptied(const char* path)
{
    // Others may read the file while it is ours, but not write it.
    int file = -1;
    const errno_t error =
        _sopen_s(&file, path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        held_elsewhere_ = _doserrno == ERROR_SHARING_VIOLATION;
        errno = error;
        return nullptr;
    }
    std::FILE* stream = nullptr;
    if (_chsize_s(file, 0) != 0 || (stream = _fdopen(file, "wb")) == nullptr) {
        const int saved_errno = errno;
        (void)_close(file);
        errno = saved_errno;
    }
    return stream;
}

// The sharing mode holds only while the data file is open.
void data_file_claim::release() noexcept {}

data_file_claim::~data_file_claim() = default;

}  // namespace rubrica::platform

#else  // POSIX

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

std::FILE* data_file_claim::open_emptied(const char* path)
{
    // Not emptied on opening: the file is another run's until the lock says otherwise.
    const int file = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) {
        return nullptr;
    }
    const auto fail = [file] {
        const int saved_errno = errno;
        (void)::close(file);
        errno = saved_errno;
        return nullptr;
    };
    // A file system without locks still gets its contacts, unguarded.
    if (flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        held_elsewhere_ = true;
        return fail();
    }
    struct stat status {};
    if (fstat(file, &status) != 0 || (S_ISREG(status.st_mode) && ftruncate(file, 0) != 0)) {
        return fail();
    }
    // A descriptor of its own keeps the lock after the stream is closed.
    lock_ = fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    std::FILE* stream = fdopen(file, "wb");
    if (stream == nullptr) {
        return fail();
    }
    return stream;
}

void data_file_claim::release() noexcept
{
    if (lock_ >= 0) {
        (void)::close(lock_);
        lock_ = -1;
    }
}

data_file_claim::~data_file_claim()
{
    release();
}

}  // namespace rubrica::platform

#endif
