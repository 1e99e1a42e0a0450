#include "platform/file_system.hpp"

#include "platform/system_error.hpp"

#include <cerrno>

namespace rubrica::platform {

void stream_closer::operator()(std::FILE* stream) const noexcept
{
    (void)std::fclose(stream);
}

opened_stream open_stream(const char* path, const char* mode) noexcept
{
    errno = 0;
    stream_handle stream{std::fopen(path, mode)};
    const std::error_code failure = stream ? std::error_code{} : last_system_error();
    return {std::move(stream), failure};
}

opened_stream stream_of(int file, const char* mode) noexcept
{
    errno = 0;
    stream_handle stream{stream_on(file, mode)};
    if (!stream) {
        const std::error_code failure = last_system_error();
        close_file(file);
        return {nullptr, failure};
    }
    return {std::move(stream), {}};
}

std::error_code close_stream(stream_handle stream) noexcept
{
    return failure_of([&stream] { return std::fclose(stream.release()) == 0; });
}

std::error_code flush(std::FILE* stream) noexcept
{
    return failure_of([stream] { return std::fflush(stream) == 0; });
}

std::error_code write_all(std::FILE* stream, std::span<const char> bytes) noexcept
{
    return failure_of([=] { return bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, stream) == 1; });
}

block_read read_whole(std::FILE* stream, std::span<char> block) noexcept
{
    errno = 0;
    if (std::fread(block.data(), block.size(), 1, stream) == 1) {
        return {true, {}};
    }
    return {false, std::ferror(stream) != 0 ? last_system_error() : std::error_code{}};
}

std::error_code rewind_stream(std::FILE* stream) noexcept
{
    return failure_of([stream] { return std::fseek(stream, 0, SEEK_SET) == 0; });
}

bool operator==(const file_identity& first, const file_identity& second) noexcept
{
    // Wine tells no volume (0) for a handle that its host gave it, such as
    // redirected output; the file's ID still tells it apart.
    return first.id == second.id &&
           (first.volume == second.volume || first.volume == 0 || second.volume == 0);
}

}  // namespace rubrica::platform

#if defined(_WIN32)

#include <algorithm>
#include <iterator>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

namespace {

// The last Windows error as the errno that tells it best.
[[nodiscard]] std::error_code last_windows_error() noexcept
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::filename_too_long);
    default:
        return std::make_error_code(std::errc::io_error);
    }
}

using wide_path = std::array<wchar_t, 4096>;

[[nodiscard]] bool to_wide(const char* path, wide_path& wide) noexcept
{
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), static_cast<int>(wide.size())) != 0;
}

[[nodiscard]] bool from_wide(const wchar_t* wide, path_text& path) noexcept
{
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, path.data(), static_cast<int>(path.size()), nullptr,
                               nullptr) != 0;
}

// What a path leads to, opened only to be looked at: no access asked, so no
// other holder's sharing mode is in the way.
[[nodiscard]] HANDLE look_at(const char* path, DWORD flags) noexcept
{
    wide_path wide{};
    if (!to_wide(path, wide)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

[[nodiscard]] HANDLE handle_of(int file) noexcept
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

[[nodiscard]] bool is_disk_file(HANDLE file) noexcept
{
    FILE_STANDARD_INFO standard{};
    return file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) != 0 &&
           standard.Directory == FALSE;
}

[[nodiscard]] std::optional<file_identity> identity_of(HANDLE file) noexcept
{
    file_identity identity{};
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!is_disk_file(file)) {
        return std::nullopt;
    }
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
        identity.volume = id.VolumeSerialNumber;
        std::copy(std::begin(id.FileId.Identifier), std::end(id.FileId.Identifier), identity.id.begin());
    } else if (GetFileInformationByHandle(file, &information) != 0) {
        // Before Windows 8: the volume's serial number and a 64-bit index.
        identity.volume = information.dwVolumeSerialNumber;
        const std::array<DWORD, 2> index{information.nFileIndexLow, information.nFileIndexHigh};
        std::memcpy(identity.id.data(), index.data(), sizeof index);
    } else {
        return std::nullopt;
    }
    return identity;
}

}  // namespace

std::FILE* stream_on(int file, const char* mode) noexcept
{
    return _fdopen(file, mode);
}

int descriptor_of(std::FILE* stream) noexcept
{
    return _fileno(stream);
}

namespace {

// Only looked at, whoever else holds it: the page is replaced, never written through.
[[nodiscard]] opened_file look_at_page(const char* path) noexcept
{
    wide_path wide{};
    const HANDLE existing = to_wide(path, wide) ? CreateFileW(wide.data(), FILE_READ_ATTRIBUTES,
                                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                              nullptr, OPEN_EXISTING, 0, nullptr)
                                                : INVALID_HANDLE_VALUE;
    const int file = existing == INVALID_HANDLE_VALUE
                         ? -1
                         : _open_osfhandle(reinterpret_cast<intptr_t>(existing), _O_RDONLY | _O_NOINHERIT);
    if (file < 0 && existing != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(existing);
    }
    return {file, file < 0 ? last_windows_error() : std::error_code{}};
}

}  // namespace

opened_file open_file(const char* path, open_purpose purpose, at_a_link /*link*/) noexcept
{
    if (purpose == open_purpose::page) {
        return look_at_page(path);
    }
    // The records may be read by others while they are ours, but not
    // written: that sharing mode is what turns a second run away.
    int file = -1;
    const errno_t error = _sopen_s(&file, path, _O_NOINHERIT | _O_CREAT | _O_RDWR | _O_BINARY, _SH_DENYWR,
                                   _S_IREAD | _S_IWRITE);
    if (error != 0) {
        return {-1, _doserrno == ERROR_SHARING_VIOLATION ? std::make_error_code(std::errc::operation_would_block)
                                                          : std::error_code{error, std::generic_category()}};
    }
    return {file, {}};
}

void close_file(int file) noexcept
{
    (void)_close(file);
}

opened_file duplicate(int file) noexcept
{
    const int copy = _dup(file);
    return {copy, copy < 0 ? last_system_error() : std::error_code{}};
}

std::error_code lock_against_others(int /*file*/) noexcept
{
    return {};  // the records' sharing mode holds them already
}

file_status status_of(int file) noexcept
{
    struct _stat64 status {};
    if (_fstat64(file, &status) != 0) {
        return {.kind = file_kind::other, .size = 0, .owner = 0, .permissions = 0, .failure = last_system_error()};
    }
    const file_kind kind = (status.st_mode & _S_IFREG) != 0    ? file_kind::regular
                           : (status.st_mode & _S_IFIFO) != 0 ? file_kind::pipe
                                                               : file_kind::other;
    return {.kind = kind, .size = static_cast<std::uint64_t>(status.st_size), .owner = 0, .permissions = 0, .failure = {}};
}

std::error_code cut_to(int file, std::uint64_t size) noexcept
{
    const errno_t error = _chsize_s(file, static_cast<long long>(size));
    return error == 0 ? std::error_code{} : std::error_code{error, std::generic_category()};
}

std::error_code sync_file(int file) noexcept
{
    const std::error_code failure = failure_of([file] { return _commit(file) == 0; });
    const bool nothing_to_sync = failure == std::errc::bad_file_descriptor || failure == std::errc::invalid_argument;
    return nothing_to_sync && status_of(file).kind != file_kind::regular ? std::error_code{} : failure;
}

std::optional<file_identity> identity_of(int file) noexcept
{
    return identity_of(handle_of(file));
}

std::optional<file_identity> identity_of(const char* path) noexcept
{
    const HANDLE file = look_at(path, FILE_FLAG_BACKUP_SEMANTICS);
    const std::optional<file_identity> identity = identity_of(file);
    if (file != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(file);
    }
    return identity;
}

std::string_view folder_separators() noexcept
{
    return "\\/";
}

bool is_absolute_path(std::string_view path) noexcept
{
    return path.starts_with('\\') || path.starts_with('/') || (path.size() > 1 && path[1] == ':');
}

std::error_code link_target(const char* path, path_text& target) noexcept
{
    // Windows tells only where a link ends: the whole chain at once.
    target[0] = '\0';
    wide_path wide{};
    const DWORD attributes = to_wide(path, wide) ? GetFileAttributesW(wide.data()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return {};
    }
    const HANDLE end = look_at(path, FILE_FLAG_BACKUP_SEMANTICS);
    const DWORD length = end == INVALID_HANDLE_VALUE ? 0
                         : GetFinalPathNameByHandleW(end, wide.data(), static_cast<DWORD>(wide.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const std::error_code failure = length == 0 || length >= wide.size() ? last_windows_error() : std::error_code{};
    if (end != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(end);
    }
    if (!failure && !from_wide(wide.data(), target)) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    return failure;
}

std::optional<std::uint32_t> shared_folder_owner() noexcept
{
    return std::nullopt;
}

std::optional<std::uint32_t> link_owner(const char* /*path*/) noexcept
{
    return std::nullopt;
}

std::uint32_t current_user() noexcept
{
    return 0;
}

opened_file make_fresh_file(std::string_view folder, std::optional<std::uint32_t> /*permissions*/,
                            path_text& path) noexcept
{
    path_text folder_text{};
    wide_path wide_folder{};
    wide_path fresh{};
    const std::string_view named = folder.empty() ? std::string_view{"."} : folder;
    if (named.size() >= folder_text.size()) {
        return {-1, std::make_error_code(std::errc::filename_too_long)};
    }
    std::copy(named.begin(), named.end(), folder_text.begin());
    if (!to_wide(folder_text.data(), wide_folder) || GetTempFileNameW(wide_folder.data(), L"rub", 0, fresh.data()) == 0) {
        return {-1, last_windows_error()};
    }
    int file = -1;
    const errno_t error = _wsopen_s(&file, fresh.data(), _O_WRONLY | _O_TRUNC | _O_TEXT | _O_NOINHERIT, _SH_DENYNO,
                                    _S_IREAD | _S_IWRITE);
    if (error != 0 || !from_wide(fresh.data(), path)) {
        (void)DeleteFileW(fresh.data());
        return {-1, error != 0 ? std::error_code{error, std::generic_category()}
                               : std::make_error_code(std::errc::filename_too_long)};
    }
    return {file, {}};
}

std::error_code rename_over(const char* from, const char* to) noexcept
{
    wide_path wide_from{};
    wide_path wide_to{};
    if (!to_wide(from, wide_from) || !to_wide(to, wide_to)) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    if (MoveFileExW(wide_from.data(), wide_to.data(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return last_windows_error();
    }
    return {};
}

void remove_file(const char* path) noexcept
{
    wide_path wide{};
    if (to_wide(path, wide)) {
        (void)DeleteFileW(wide.data());
    }
}

}  // namespace rubrica::platform

#else  // POSIX

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

[[nodiscard]] opened_file descriptor_or_failure(int file) noexcept
{
    return {file, file < 0 ? last_system_error() : std::error_code{}};
}

}  // namespace

std::FILE* stream_on(int file, const char* mode) noexcept
{
    return fdopen(file, mode);
}

int descriptor_of(std::FILE* stream) noexcept
{
    return fileno(stream);
}

opened_file open_file(const char* path, open_purpose purpose, at_a_link link) noexcept
{
    // Non-blocking only for the open, which would wait for a pipe's reader.
    const int access = purpose == open_purpose::records ? O_RDWR | O_CREAT : O_WRONLY;
    const int links = link == at_a_link::refuse ? O_NOFOLLOW : 0;
    errno = 0;
    const opened_file opened = descriptor_or_failure(::open(path, access | links | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!opened.failure && fcntl(opened.file, F_SETFL, fcntl(opened.file, F_GETFL) & ~O_NONBLOCK) != 0) {
        const std::error_code failure = last_system_error();
        (void)::close(opened.file);
        return {-1, failure};
    }
    return opened;
}

void close_file(int file) noexcept
{
    (void)::close(file);
}

opened_file duplicate(int file) noexcept
{
    errno = 0;
    return descriptor_or_failure(fcntl(file, F_DUPFD_CLOEXEC, 0));
}

std::error_code lock_against_others(int file) noexcept
{
    // A file system without locks still gets its contacts, unguarded.
    const std::error_code failure = failure_of([file] { return flock(file, LOCK_EX | LOCK_NB) == 0; });
    return failure == std::errc::operation_would_block ? failure : std::error_code{};
}

file_status status_of(int file) noexcept
{
    struct stat status {};
    if (const std::error_code failure = failure_of([&] { return fstat(file, &status) == 0; })) {
        return {.kind = file_kind::other, .size = 0, .owner = 0, .permissions = 0, .failure = failure};
    }
    const file_kind kind = S_ISREG(status.st_mode)    ? file_kind::regular
                           : S_ISFIFO(status.st_mode) ? file_kind::pipe
                                                      : file_kind::other;
    return {.kind = kind,
            .size = static_cast<std::uint64_t>(status.st_size),
            .owner = status.st_uid,
            .permissions = status.st_mode & 0777U,
            .failure = {}};
}

std::error_code cut_to(int file, std::uint64_t size) noexcept
{
    return failure_of([=] { return ftruncate(file, static_cast<off_t>(size)) == 0; });
}

std::error_code sync_file(int file) noexcept
{
    const std::error_code failure = failure_of([file] { return fdatasync(file) == 0; });
    // A device or a pipe (EINVAL), or one on a read-only file system (EROFS);
    // never a regular file, whose failed sync has lost what it was given.
    const bool nothing_to_sync = failure == std::errc::invalid_argument || failure == std::errc::read_only_file_system;
    return nothing_to_sync && status_of(file).kind != file_kind::regular ? std::error_code{} : failure;
}

namespace {

[[nodiscard]] std::optional<file_identity> identity_of(const struct stat& status) noexcept
{
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    file_identity identity{.volume = static_cast<std::uint64_t>(status.st_dev), .id = {}};
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    std::memcpy(identity.id.data(), &inode, sizeof inode);
    return identity;
}

}  // namespace

std::optional<file_identity> identity_of(int file) noexcept
{
    struct stat status {};
    return fstat(file, &status) == 0 ? identity_of(status) : std::nullopt;
}

std::optional<file_identity> identity_of(const char* path) noexcept
{
    struct stat status {};
    return stat(path, &status) == 0 ? identity_of(status) : std::nullopt;
}

std::string_view folder_separators() noexcept
{
    return "/";
}

bool is_absolute_path(std::string_view path) noexcept
{
    return path.starts_with('/');
}

std::error_code link_target(const char* path, path_text& target) noexcept
{
    target[0] = '\0';
    struct stat status {};
    if (lstat(path, &status) != 0) {
        return errno == ENOENT ? std::error_code{} : last_system_error();
    }
    if (!S_ISLNK(status.st_mode)) {
        return {};
    }
    errno = 0;
    const ssize_t length = readlink(path, target.data(), target.size() - 1);
    if (length < 0) {
        return last_system_error();
    }
    target.at(static_cast<std::size_t>(length)) = '\0';
    return {};
}

std::optional<std::uint32_t> shared_folder_owner() noexcept
{
    struct stat folder {};
    if (stat(".", &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0) {
        return std::nullopt;
    }
    return folder.st_uid;
}

std::optional<std::uint32_t> link_owner(const char* path) noexcept
{
    struct stat link {};
    return lstat(path, &link) == 0 ? std::optional<std::uint32_t>{link.st_uid} : std::nullopt;
}

std::uint32_t current_user() noexcept
{
    return geteuid();
}

opened_file make_fresh_file(std::string_view folder, std::optional<std::uint32_t> permissions,
                            path_text& path) noexcept
{
    constexpr std::string_view pattern = ".rubrica-page-XXXXXX";
    if (folder.size() + pattern.size() >= path.size()) {
        return {-1, std::make_error_code(std::errc::filename_too_long)};
    }
    *std::copy(pattern.begin(), pattern.end(), std::copy(folder.begin(), folder.end(), path.begin())) = '\0';
    errno = 0;
    const opened_file fresh = descriptor_or_failure(mkostemp(path.data(), O_CLOEXEC));
    // One thread: the mask is back before anything else can create a file.
    const mode_t mask = umask(0);
    (void)umask(mask);
    const mode_t mode = permissions ? *permissions : 0666 & ~mask;
    if (!fresh.failure && fchmod(fresh.file, mode) != 0) {
        const std::error_code failure = last_system_error();
        (void)::close(fresh.file);
        (void)::unlink(path.data());
        return {-1, failure};
    }
    return fresh;
}

std::error_code rename_over(const char* from, const char* to) noexcept
{
    return failure_of([=] { return std::rename(from, to) == 0; });
}

void remove_file(const char* path) noexcept
{
    (void)::unlink(path);
}

}  // namespace rubrica::platform

#endif
