#include "platform/file_access.hpp"

#include "platform/system_error.hpp"

#include <cerrno>

namespace rubrica::platform {

namespace {

// Empties a file just opened; nothing for one that has no size, as a device.
[[nodiscard]] bool empty_file(int file) noexcept;

// Closes the descriptor on a failure, keeping the failure's errno.
void close_keeping_errno(int file) noexcept;

// A C stream over the descriptor, or null with errno.
[[nodiscard]] std::FILE* stream_of(int file, const char* mode) noexcept;

}  // namespace

std::FILE* stream_emptied(int file, const char* mode) noexcept
{
    std::FILE* stream = stream_of(file, mode);
    if (stream == nullptr) {
        close_keeping_errno(file);
        return nullptr;
    }
    if (!empty_file(file)) {
        const int saved_errno = errno;
        (void)std::fclose(stream);
        errno = saved_errno;
        return nullptr;
    }
    return stream;
}

std::FILE* open_page_for_writing(const char* path) noexcept
{
    const int file = open_own_file(path, open_purpose::page);
    return file < 0 ? nullptr : stream_emptied(file, "w");
}

}  // namespace rubrica::platform

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace rubrica::platform {

namespace {

bool empty_file(int file) noexcept
{
    return _chsize_s(file, 0) == 0;
}

void close_keeping_errno(int file) noexcept
{
    const int saved_errno = errno;
    (void)_close(file);
    errno = saved_errno;
}

std::FILE* stream_of(int file, const char* mode) noexcept
{
    return _fdopen(file, mode);
}

}  // namespace

// Windows ends a write past a limit with an error of its own already.
void let_writes_fail_past_size_limit() noexcept {}

int open_own_file(const char* path, open_purpose purpose) noexcept
{
    // The records may be read by others while they are ours, but not
    // written: that sharing mode is what turns a second run away.
    const bool records = purpose == open_purpose::records;
    const int flags = _O_CREAT | _O_NOINHERIT | (records ? _O_RDWR | _O_BINARY : _O_WRONLY | _O_TEXT);
    int file = -1;
    const errno_t error = _sopen_s(&file, path, flags, records ? _SH_DENYWR : _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return file;
}

void close_and_cut_to_whole(std::FILE* file, std::size_t unit) noexcept
{
    const int kept = _dup(_fileno(file));
    (void)std::fclose(file);
    if (kept < 0) {
        return;
    }
    struct _stat64 status {};
    if (_fstat64(kept, &status) == 0 && (status.st_mode & _S_IFREG) != 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        (void)_chsize_s(kept, static_cast<long long>(size - size % unit));
    }
    (void)_close(kept);
}

std::error_code sync_to_storage(std::FILE* file) noexcept
{
    // Whatever a device can't sync, there is nothing to keep.
    errno = 0;
    if (_commit(_fileno(file)) != 0 && errno != EBADF && errno != EINVAL) {
        return last_system_error();
    }
    return {};
}

}  // namespace rubrica::platform

#else  // POSIX

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

bool empty_file(int file) noexcept
{
    struct stat status {};
    return fstat(file, &status) == 0 && (!S_ISREG(status.st_mode) || ftruncate(file, 0) == 0);
}

void close_keeping_errno(int file) noexcept
{
    const int saved_errno = errno;
    (void)::close(file);
    errno = saved_errno;
}

std::FILE* stream_of(int file, const char* mode) noexcept
{
    return fdopen(file, mode);
}

// The owner of the current folder when it is shared as /tmp is: sticky, so
// only owners may remove what is in it, and writable by everyone.
[[nodiscard]] std::optional<uid_t> shared_folder_owner() noexcept
{
    struct stat folder {};
    if (stat(".", &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0) {
        return std::nullopt;
    }
    return folder.st_uid;
}

// The kernel's rules for shared folders, kept where the kernel doesn't keep
// them itself: someone else's link or file there is refused.
[[nodiscard]] int open_in_shared_folder(const char* path, int flags, uid_t folder_owner) noexcept
{
    const auto trusted = [folder_owner](uid_t owner) { return owner == geteuid() || owner == folder_owner; };
    const int file = ::open(path, flags | O_NOFOLLOW, 0666);
    if (file < 0 && errno == ELOOP) {
        // A link: it can't be swapped for another, since only its owner or
        // the folder's may remove it, so checking its owner is enough.
        struct stat link {};
        if (lstat(path, &link) != 0) {
            return -1;
        }
        if (!trusted(link.st_uid)) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, 0666);
    }
    if (file < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(file, &status) != 0) {
        close_keeping_errno(file);
        return -1;
    }
    if (!trusted(status.st_uid)) {
        (void)::close(file);
        errno = EACCES;
        return -1;
    }
    return file;
}

}  // namespace

void let_writes_fail_past_size_limit() noexcept
{
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

int open_own_file(const char* path, open_purpose purpose) noexcept
{
    // Non-blocking only for the open, which waits for a pipe's reader.
    const int access = purpose == open_purpose::records ? O_RDWR : O_WRONLY;
    const int flags = access | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    const std::optional<uid_t> folder_owner = shared_folder_owner();
    const int file = folder_owner ? open_in_shared_folder(path, flags, *folder_owner) : ::open(path, flags, 0666);
    if (file < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(file, &status) != 0) {
        close_keeping_errno(file);
        return -1;
    }
    // A pipe holds the records only until they are read: none would come
    // back for the page. Told as a pipe's open is when nobody reads it.
    if (purpose == open_purpose::records && S_ISFIFO(status.st_mode)) {
        (void)::close(file);
        errno = ENXIO;
        return -1;
    }
    if (fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0) {
        close_keeping_errno(file);
        return -1;
    }
    return file;
}

void close_and_cut_to_whole(std::FILE* file, std::size_t unit) noexcept
{
    const int kept = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    (void)std::fclose(file);
    if (kept < 0) {
        return;
    }
    struct stat status {};
    if (fstat(kept, &status) == 0 && S_ISREG(status.st_mode)) {
        const auto size = static_cast<std::size_t>(status.st_size);
        (void)ftruncate(kept, static_cast<off_t>(size - size % unit));
    }
    (void)::close(kept);
}

std::error_code sync_to_storage(std::FILE* file) noexcept
{
    // A device or a pipe has nothing to sync.
    errno = 0;
    if (fdatasync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS) {
        return last_system_error();
    }
    return {};
}

}  // namespace rubrica::platform

#endif
