#include "platform/data_file_claim.hpp"

#include "platform/file_access.hpp"

#include <cerrno>

#if defined(_WIN32)

#include <cstdlib>  // _doserrno

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

std::FILE* data_file_claim::open_held(const char* path)
{
    // The sharing mode the file is opened with is the hold: it lasts until
    // the file is closed.
    const int file = open_own_file(path, open_purpose::records);
    if (file < 0) {
        held_elsewhere_ = _doserrno == ERROR_SHARING_VIOLATION;
        return nullptr;
    }
    return stream_of_own_file(file, "r+b");
}

}  // namespace rubrica::platform

#else  // POSIX

#include <sys/file.h>
#include <unistd.h>

namespace rubrica::platform {

std::FILE* data_file_claim::open_held(const char* path)
{
    // Not emptied here: the file is another run's until the lock says otherwise.
    const int file = open_own_file(path, open_purpose::records);
    if (file < 0) {
        return nullptr;
    }
    // A file system without locks still gets its contacts, unguarded. The
    // lock goes with the descriptor, when the stream is closed.
    if (flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        held_elsewhere_ = true;
        (void)::close(file);
        return nullptr;
    }
    return stream_of_own_file(file, "r+b");
}

}  // namespace rubrica::platform

#endif
