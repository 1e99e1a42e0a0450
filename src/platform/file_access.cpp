#include "platform/file_access.hpp"

#include "platform/system_error.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

namespace rubrica::platform {

namespace {

// Closes the descriptor on a failure, keeping the failure's errno.
void close_keeping_errno(int file) noexcept;

// A C stream over the descriptor, or null with errno; and back.
[[nodiscard]] std::FILE* stream_of(int file, const char* mode) noexcept;
[[nodiscard]] int descriptor_of(std::FILE* stream) noexcept;

// A second descriptor for the same open file, or -1; and one closed.
[[nodiscard]] int duplicate(int file) noexcept;
void close_descriptor(int file) noexcept;
// The size of a regular file; nothing for a device, which has none.
[[nodiscard]] std::optional<std::uint64_t> regular_file_size(int file) noexcept;
// The file cut, or left, at `size` bytes; false with errno.
[[nodiscard]] bool cut_to(int file, std::uint64_t size) noexcept;
// What was written, on stable storage; false with errno.
[[nodiscard]] bool sync_descriptor(int file) noexcept;
// Whether a sync failed only because the file can't be synced at all, as a
// device or a pipe: there is nothing to keep. Never so for a regular file,
// whose failed sync has lost what it was given.
[[nodiscard]] bool nothing_to_sync(int error) noexcept;

// The new file put in place of the target in one step, or false with errno;
// and a new file removed again.
[[nodiscard]] bool replace_file(const char* fresh, const char* target) noexcept;
void remove_file(const char* path) noexcept;

}  // namespace

std::FILE* stream_of_own_file(int file, const char* mode) noexcept
{
    std::FILE* stream = stream_of(file, mode);
    if (stream == nullptr) {
        close_keeping_errno(file);
    }
    return stream;
}

bool empty_file(std::FILE* stream) noexcept
{
    // Nothing to empty in a file that has no size, as a device.
    const int file = descriptor_of(stream);
    return !regular_file_size(file) || cut_to(file, 0);
}

bool is_regular_file(std::FILE* stream) noexcept
{
    return regular_file_size(descriptor_of(stream)).has_value();
}

void close_and_cut_to_whole(std::FILE* file, std::size_t unit) noexcept
{
    // Through a descriptor of its own: the file is this run's, whatever
    // stands at its name by then.
    const int kept = duplicate(descriptor_of(file));
    (void)std::fclose(file);
    if (kept < 0) {
        return;
    }
    if (const std::optional<std::uint64_t> size = regular_file_size(kept)) {
        // Whatever it gives: the failure that led here is the one told.
        const bool cut = cut_to(kept, *size - *size % unit);
        (void)cut;
    }
    close_descriptor(kept);
}

std::error_code sync_to_storage(std::FILE* file) noexcept
{
    const int descriptor = descriptor_of(file);
    errno = 0;
    if (sync_descriptor(descriptor)) {
        return {};
    }
    const std::error_code failure = last_system_error();
    if (nothing_to_sync(failure.value()) && !regular_file_size(descriptor)) {
        return {};
    }
    return failure;
}

replacement_file::~replacement_file()
{
    if (stream_ != nullptr) {
        (void)std::fclose(stream_);
    }
    if (fresh_[0] != '\0') {
        remove_file(fresh_.data());
    }
}

bool replacement_file::replaces(std::FILE* other) const noexcept
{
    return target_[0] != '\0' && same_regular_file(descriptor_of(other), target_.data());
}

std::error_code replacement_file::put_in_place() noexcept
{
    std::FILE* page = std::exchange(stream_, nullptr);
    const bool beside = fresh_[0] != '\0';
    // Synced first: a power loss must not leave an empty page in the old one's place.
    errno = 0;
    std::error_code failure;
    if (std::fflush(page) != 0) {
        failure = last_system_error();
    } else if (beside) {
        failure = sync_to_storage(page);
    }
    errno = 0;
    if (std::fclose(page) != 0 && !failure) {
        failure = last_system_error();
    }
    if (beside && !failure) {
        errno = 0;
        if (replace_file(fresh_.data(), target_.data())) {
            fresh_[0] = '\0';
        } else {
            failure = last_system_error();
        }
    }
    return failure;
}

}  // namespace rubrica::platform

#if defined(_WIN32)

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

namespace {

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

int descriptor_of(std::FILE* stream) noexcept
{
    return _fileno(stream);
}

int duplicate(int file) noexcept
{
    return _dup(file);
}

void close_descriptor(int file) noexcept
{
    (void)_close(file);
}

std::optional<std::uint64_t> regular_file_size(int file) noexcept
{
    struct _stat64 status {};
    if (_fstat64(file, &status) != 0 || (status.st_mode & _S_IFREG) == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

bool cut_to(int file, std::uint64_t size) noexcept
{
    return _chsize_s(file, static_cast<long long>(size)) == 0;
}

bool sync_descriptor(int file) noexcept
{
    return _commit(file) == 0;
}

bool nothing_to_sync(int error) noexcept
{
    return error == EBADF || error == EINVAL;
}

// The last Windows error as the errno that tells it best.
void set_errno_from_last_error() noexcept
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    default:
        errno = EIO;
    }
}

using wide_path = std::array<wchar_t, 4096>;

[[nodiscard]] bool to_wide(const char* path, wide_path& wide) noexcept
{
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), static_cast<int>(wide.size())) == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

[[nodiscard]] bool from_wide(const wchar_t* wide, std::span<char> path) noexcept
{
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, path.data(), static_cast<int>(path.size()), nullptr, nullptr) == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// A file on disk, as Windows tells one apart from every other.
struct file_identity {
    ULONGLONG volume;
    std::array<BYTE, 16> id;

    [[nodiscard]] bool operator==(const file_identity& other) const noexcept
    {
        // Wine tells no volume (0) for a handle that its host gave it, such
        // as redirected output; the file's ID still tells it apart.
        return id == other.id && (volume == other.volume || volume == 0 || other.volume == 0);
    }
};

[[nodiscard]] std::optional<file_identity> identity_of(HANDLE file) noexcept
{
    FILE_STANDARD_INFO standard{};
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
        GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0 ||
        standard.Directory != FALSE) {
        return std::nullopt;
    }
    file_identity identity{};
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
        identity.volume = id.VolumeSerialNumber;
        std::copy(std::begin(id.FileId.Identifier), std::end(id.FileId.Identifier), identity.id.begin());
        return identity;
    }
    // Before Windows 8: the volume's serial number and a 64-bit index.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == 0) {
        return std::nullopt;
    }
    identity.volume = information.dwVolumeSerialNumber;
    const std::array<DWORD, 2> index{information.nFileIndexLow, information.nFileIndexHigh};
    std::memcpy(identity.id.data(), index.data(), sizeof index);
    return identity;
}

// What a path leads to, opened only to be looked at: no access asked, so no
// other holder's sharing mode is in the way.
[[nodiscard]] HANDLE look_at(const char* path) noexcept
{
    wide_path wide{};
    if (!to_wide(path, wide)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

[[nodiscard]] std::optional<file_identity> identity_of(const char* path) noexcept
{
    const HANDLE file = look_at(path);
    const std::optional<file_identity> identity = identity_of(file);
    if (file != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(file);
    }
    return identity;
}

bool replace_file(const char* fresh, const char* target) noexcept
{
    wide_path wide_fresh{};
    wide_path wide_target{};
    if (!to_wide(fresh, wide_fresh) || !to_wide(target, wide_target)) {
        return false;
    }
    if (MoveFileExW(wide_fresh.data(), wide_target.data(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

void remove_file(const char* path) noexcept
{
    wide_path wide{};
    if (to_wide(path, wide)) {
        (void)DeleteFileW(wide.data());
    }
}

}  // namespace

int open_own_file(const char* path, open_purpose purpose) noexcept
{
    // The records may be read by others while they are ours, but not
    // written: that sharing mode is what turns a second run away.
    const bool records = purpose == open_purpose::records;
    const int flags = _O_NOINHERIT | (records ? _O_CREAT | _O_RDWR | _O_BINARY : _O_WRONLY | _O_TEXT);
    int file = -1;
    const errno_t error = _sopen_s(&file, path, flags, records ? _SH_DENYWR : _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return file;
}

bool same_regular_file(int file, const char* path) noexcept
{
    const std::optional<file_identity> first = identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(file)));
    return first && first == identity_of(path);
}

bool same_regular_file(const char* path, const char* other) noexcept
{
    const std::optional<file_identity> first = identity_of(path);
    return first && first == identity_of(other);
}

bool same_regular_file(std::FILE* stream, int file) noexcept
{
    const std::optional<file_identity> first = identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    return first && first == identity_of(reinterpret_cast<HANDLE>(_get_osfhandle(file)));
}

bool replacement_file::open(const char* path) noexcept
{
    wide_path target{};
    if (!to_wide(path, target)) {
        return false;
    }
    // Through a link, the file it leads to is the one replaced; the link stays.
    const DWORD attributes = GetFileAttributesW(target.data());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const HANDLE existing = look_at(path);
        if (existing == INVALID_HANDLE_VALUE) {
            set_errno_from_last_error();
            return false;
        }
        const DWORD length = GetFinalPathNameByHandleW(existing, target.data(), static_cast<DWORD>(target.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        const bool found = length != 0 && length < target.size();
        if (!found) {
            set_errno_from_last_error();
        }
        (void)CloseHandle(existing);
        if (!found) {
            return false;
        }
    }
    if (!from_wide(target.data(), target_)) {
        return false;
    }
    // The new file in the target's folder, so that putting it in place is a rename.
    wide_path folder{L"."};
    const std::wstring_view target_text{target.data()};
    if (const std::size_t end = target_text.find_last_of(L"\\/"); end != std::wstring_view::npos) {
        folder = target;
        folder.at(end + 1) = L'\0';
    }
    wide_path fresh{};
    if (GetTempFileNameW(folder.data(), L"rub", 0, fresh.data()) == 0) {
        set_errno_from_last_error();
        return false;
    }
    if (!from_wide(fresh.data(), fresh_)) {
        (void)DeleteFileW(fresh.data());
        return false;
    }
    int file = -1;
    const errno_t error =
        _wsopen_s(&file, fresh.data(), _O_WRONLY | _O_TRUNC | _O_TEXT | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        errno = error;
        return false;
    }
    stream_ = stream_of_own_file(file, "w");
    return stream_ != nullptr;
}

}  // namespace rubrica::platform

#else  // POSIX

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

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

int descriptor_of(std::FILE* stream) noexcept
{
    return fileno(stream);
}

int duplicate(int file) noexcept
{
    return fcntl(file, F_DUPFD_CLOEXEC, 0);
}

void close_descriptor(int file) noexcept
{
    (void)::close(file);
}

std::optional<std::uint64_t> regular_file_size(int file) noexcept
{
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

bool cut_to(int file, std::uint64_t size) noexcept
{
    return ftruncate(file, static_cast<off_t>(size)) == 0;
}

bool sync_descriptor(int file) noexcept
{
    return fdatasync(file) == 0;
}

bool nothing_to_sync(int error) noexcept
{
    // A device or a pipe (EINVAL), or one on a read-only file system (EROFS).
    return error == EINVAL || error == EROFS;
}

bool replace_file(const char* fresh, const char* target) noexcept
{
    return std::rename(fresh, target) == 0;
}

void remove_file(const char* path) noexcept
{
    (void)::unlink(path);
}

[[nodiscard]] bool same_regular_file(const struct stat& first, const struct stat& second) noexcept
{
    return S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Puts `folder`, then `name`, and a terminator into `path`; false, with
// errno, when they won't fit.
[[nodiscard]] bool put_path(std::span<char> path, std::string_view folder, std::string_view name) noexcept
{
    if (folder.size() + name.size() >= path.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    const auto name_start = std::copy(folder.begin(), folder.end(), path.begin());
    *std::copy(name.begin(), name.end(), name_start) = '\0';
    return true;
}

// The folder part of a path, with its last slash; empty for a bare name.
[[nodiscard]] std::string_view folder_of(std::string_view path) noexcept
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

// Where a chain of links that starts at `path` ends, into `end`: a name
// that may not exist yet. As many links as the kernel follows, no more.
[[nodiscard]] bool follow_links(const char* path, std::span<char> end) noexcept
{
    if (!put_path(end, {}, path)) {
        return false;
    }
    std::array<char, 4096> link{};
    std::array<char, 4096> next{};
    for (int followed = 0; followed <= 40; ++followed) {
        struct stat status {};
        if (lstat(end.data(), &status) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(status.st_mode)) {
            return true;
        }
        const ssize_t length = readlink(end.data(), link.data(), link.size());
        if (length < 0) {
            return false;
        }
        const std::string_view leads_to{link.data(), static_cast<std::size_t>(length)};
        // A relative link leads on from its own folder.
        const std::string_view folder = leads_to.starts_with('/') ? std::string_view{} : folder_of(end.data());
        // Through `next`: the folder is part of `end` itself.
        if (!put_path(next, folder, leads_to) || !put_path(end, {}, next.data())) {
            return false;
        }
    }
    errno = ELOOP;
    return false;
}

// The mode that a file created by open with 0666 would get.
[[nodiscard]] mode_t creation_mode() noexcept
{
    // One thread: the mask is back before anything else can create a file.
    const mode_t mask = umask(0);
    (void)umask(mask);
    return 0666 & ~mask;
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

int open_own_file(const char* path, open_purpose purpose) noexcept
{
    // Non-blocking only for the open, which waits for a pipe's reader.
    const int access = purpose == open_purpose::records ? O_RDWR | O_CREAT : O_WRONLY;
    const int flags = access | O_CLOEXEC | O_NONBLOCK;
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

bool same_regular_file(int file, const char* path) noexcept
{
    struct stat first {};
    struct stat second {};
    return fstat(file, &first) == 0 && stat(path, &second) == 0 && same_regular_file(first, second);
}

bool same_regular_file(const char* path, const char* other) noexcept
{
    struct stat first {};
    struct stat second {};
    return stat(path, &first) == 0 && stat(other, &second) == 0 && same_regular_file(first, second);
}

bool same_regular_file(std::FILE* stream, int file) noexcept
{
    struct stat first {};
    struct stat second {};
    return fstat(fileno(stream), &first) == 0 && fstat(file, &second) == 0 && same_regular_file(first, second);
}

bool replacement_file::open(const char* path) noexcept
{
    // What stands at the name now, by the rules for links and shared folders.
    const int existing = open_own_file(path, open_purpose::page);
    if (existing < 0 && errno != ENOENT) {
        return false;
    }
    struct stat status {};
    if (existing >= 0) {
        if (fstat(existing, &status) != 0) {
            close_keeping_errno(existing);
            return false;
        }
        // A device takes the page as it comes, and can't be replaced.
        if (!S_ISREG(status.st_mode)) {
            stream_ = stream_of_own_file(existing, "w");
            return stream_ != nullptr;
        }
        (void)::close(existing);
    }
    if (!follow_links(path, target_)) {
        target_[0] = '\0';
        return false;
    }
    // The new file in the target's folder, so that putting it in place is
    // a rename, with the mode the old page had or a new one would get.
    if (!put_path(fresh_, folder_of(target_.data()), ".rubrica-page-XXXXXX")) {
        fresh_[0] = '\0';
        return false;
    }
    const int fresh = mkostemp(fresh_.data(), O_CLOEXEC);
    if (fresh < 0) {
        fresh_[0] = '\0';
        return false;
    }
    const mode_t mode = existing >= 0 ? status.st_mode & 0777 : creation_mode();
    if (fchmod(fresh, mode) != 0) {
        close_keeping_errno(fresh);
        return false;
    }
    stream_ = stream_of_own_file(fresh, "w");
    return stream_ != nullptr;
}

}  // namespace rubrica::platform

#endif
