// The file-system primitives on Windows, over the C runtime's descriptors
// and the handles under them.

#include "platform/file_system.hpp"
#include "platform/file_system_parts.hpp"

#include "platform/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <string_view>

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
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return std::make_error_code(std::errc::permission_denied);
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
[[nodiscard]] HANDLE open_for_looking_only(const char* path, DWORD flags) noexcept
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
    // The descriptor translates line ends unless it is told not to: a stream
    // of bytes ("b") must not have them translated underneath it.
    if (std::string_view{mode}.find('b') != std::string_view::npos && _setmode(file, _O_BINARY) < 0) {
        return nullptr;
    }
    return _fdopen(file, mode);
}

int descriptor_of(std::FILE* stream) noexcept
{
    return _fileno(stream);
}

namespace {

// A C runtime descriptor of a handle, in text mode; the handle closed on failure.
[[nodiscard]] opened_file descriptor_of_handle(HANDLE handle) noexcept
{
    const int file =
        handle == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
    if (file < 0 && handle != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(handle);
    }
    return {file, file < 0 ? last_windows_error() : std::error_code{}};
}

// Open for writing, in place if it comes to that, while leaving others
// free to read, write or replace it.
[[nodiscard]] opened_file open_page(const char* path) noexcept
{
    wide_path wide{};
    return descriptor_of_handle(to_wide(path, wide) ? CreateFileW(wide.data(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                                  nullptr, OPEN_EXISTING, 0, nullptr)
                                                    : INVALID_HANDLE_VALUE);
}

}  // namespace

void close_file(int file) noexcept
{
    (void)_close(file);
}

block_read read_some_at(int file, std::uint64_t offset, std::span<char> block) noexcept
{
    // The runtime reads only at the file's position: it is moved there, and back.
    errno = 0;
    const long long position = _telli64(file);
    if (position < 0 || _lseeki64(file, static_cast<long long>(offset), SEEK_SET) < 0) {
        return {0, last_system_error()};
    }
    const unsigned most = static_cast<unsigned>(std::min<std::size_t>(block.size(), INT_MAX));
    // The file's bytes as they are: a text-mode descriptor would turn CR LF
    // into LF and give fewer bytes than it moved past.
    const int mode = _setmode(file, _O_BINARY);
    const int size = _read(file, block.data(), most);
    const std::error_code failure = size < 0 ? last_system_error() : std::error_code{};
    if (mode >= 0) {
        (void)_setmode(file, mode);
    }
    if (_lseeki64(file, position, SEEK_SET) < 0 && !failure) {
        return {static_cast<std::size_t>(size), last_system_error()};
    }
    return {size < 0 ? 0 : static_cast<std::size_t>(size), failure};
}

opened_file duplicate(int file) noexcept
{
    const int copy = _dup(file);
    return {copy, copy < 0 ? last_system_error() : std::error_code{}};
}

namespace {

// Where a run marks the data file it holds: one byte far past any record,
// locked. The sharing mode is what holds the records; the mark tells a run
// that is turned away whether a run or another program holds them.
[[nodiscard]] OVERLAPPED run_mark() noexcept
{
    OVERLAPPED at{};
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

}  // namespace

std::error_code lock_against_others(int file) noexcept
{
    // Where the file system can't lock, the sharing mode still holds the records.
    OVERLAPPED at = run_mark();
    (void)LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    return {};
}

file_status status_of(int file) noexcept
{
    struct _stat64 status {};
    if (_fstat64(file, &status) != 0) {
        return {.kind = file_kind::other, .size = 0, .owner = 0, .group = 0, .permissions = 0,
                .failure = last_system_error()};
    }
    const file_kind kind = (status.st_mode & _S_IFREG) != 0    ? file_kind::regular
                           : (status.st_mode & _S_IFIFO) != 0 ? file_kind::pipe
                                                               : file_kind::other;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool counted = GetFileInformationByHandle(handle_of(file), &information) != 0;
    return {.kind = kind,
            .size = static_cast<std::uint64_t>(status.st_size),
            .owner = 0,
            .group = 0,
            .permissions = 0,
            .failure = {},
            .names = counted ? static_cast<std::uint32_t>(information.nNumberOfLinks) : 1U};
}

bool is_mounted_over(int /*file*/) noexcept
{
    return false;
}

bool is_held_against_replacing(int file) noexcept
{
    // Replacing deletes the old file: a holder that doesn't share deleting is in the way.
    const HANDLE deletable = ReOpenFile(handle_of(file), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (deletable == INVALID_HANDLE_VALUE) {
        return true;
    }
    (void)CloseHandle(deletable);
    return false;
}

std::error_code give_owner(int /*file*/, std::uint32_t /*owner*/, std::uint32_t /*group*/) noexcept
{
    return {};
}

std::error_code give_mode(int /*file*/, std::uint32_t /*permissions*/) noexcept
{
    return {};
}

attributes_given give_attributes(int /*from*/, int /*to*/) noexcept
{
    return {};  // ReplaceFile gives the new file the old one's attributes and security
}

std::error_code cut_to(int file, std::uint64_t size) noexcept
{
    const errno_t error = _chsize_s(file, static_cast<long long>(size));
    return error == 0 ? std::error_code{} : std::error_code{error, std::generic_category()};
}

std::error_code sync_file(int file, bool /*with_metadata*/) noexcept
{
    // _commit flushes the file's metadata with its bytes.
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
    const HANDLE file = open_for_looking_only(path, FILE_FLAG_BACKUP_SEMANTICS);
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

std::uint32_t current_user() noexcept
{
    return 0;
}

held_folder::~held_folder() = default;

std::error_code held_folder::hold(std::string_view path) noexcept
{
    if (path.size() >= path_.size()) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    *std::copy(path.begin(), path.end(), path_.begin()) = '\0';
    return {};
}

std::error_code held_folder::descend(const char* name, at_a_link /*link*/) noexcept
{
    path_text joined{};
    path_text descended{};
    if (!join_path(joined, path_.data(), name) || !join_path(descended, joined.data(), "\\")) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    path_ = descended;
    return {};
}

namespace {

// The path of `name` in `folder`, for Windows' calls.
[[nodiscard]] bool wide_path_in(const held_folder& folder, const char* name, wide_path& wide) noexcept
{
    path_text path{};
    return join_path(path, folder.path(), name) && to_wide(path.data(), wide);
}

// The same, from the root: ReplaceFileW looks for the folder in the path
// itself (wine does, for a bare name).
[[nodiscard]] bool full_wide_path_in(const held_folder& folder, const char* name, wide_path& full) noexcept
{
    wide_path wide{};
    if (!wide_path_in(folder, name, wide)) {
        return false;
    }
    const DWORD length = GetFullPathNameW(wide.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return length != 0 && length < full.size();
}

}  // namespace

opened_file open_in(const held_folder& folder, const char* name, at_a_link /*link*/) noexcept
{
    path_text path{};
    if (!join_path(path, folder.path(), name)) {
        return {-1, std::make_error_code(std::errc::filename_too_long)};
    }
    return open_page(path.data());
}

namespace {

// Who holds the data file at `path` that another open was refused: a run,
// which has the run's mark on it (EWOULDBLOCK), or another program (EBUSY),
// as one that shares nothing, or holds no mark.
[[nodiscard]] std::error_code holder_of(const char* path) noexcept
{
    int file = -1;
    if (_sopen_s(&file, path, _O_NOINHERIT | _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0) {
        return std::make_error_code(std::errc::device_or_resource_busy);
    }
    OVERLAPPED at = run_mark();
    const bool marked = LockFileEx(handle_of(file), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0;
    if (!marked) {
        at = run_mark();
        (void)UnlockFileEx(handle_of(file), 0, 1, 0, &at);
    }
    (void)_close(file);
    return std::make_error_code(marked ? std::errc::operation_would_block : std::errc::device_or_resource_busy);
}

// The data file at `name` in `folder`, with `flags` besides reading and
// writing. The records may be read by others while they are ours, but not
// written: that sharing mode is what turns a second run away.
[[nodiscard]] opened_file open_records_with(const held_folder& folder, const char* name, int flags) noexcept
{
    path_text path{};
    if (!join_path(path, folder.path(), name)) {
        return {-1, std::make_error_code(std::errc::filename_too_long)};
    }
    int file = -1;
    const errno_t error =
        _sopen_s(&file, path.data(), _O_NOINHERIT | _O_RDWR | _O_BINARY | flags, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        return {-1, _doserrno == ERROR_SHARING_VIOLATION ? holder_of(path.data())
                                                          : std::error_code{error, std::generic_category()}};
    }
    return {file, {}, (flags & _O_CREAT) != 0};
}

}  // namespace

opened_file open_records_in(const held_folder& folder, const char* name, at_a_link /*link*/) noexcept
{
    return open_records_with(folder, name, 0);
}

opened_file create_records_in(const held_folder& folder, const char* name) noexcept
{
    // Someone made the name meanwhile: opened or made at once, and counted as made.
    opened_file made = open_records_with(folder, name, _O_CREAT | _O_EXCL);
    return made.failure == std::errc::file_exists ? open_records_with(folder, name, _O_CREAT) : made;
}

link_read read_link_at(const held_folder& /*folder*/, const char* /*name*/, path_text& target) noexcept
{
    target[0] = '\0';  // the system follows Windows' links itself
    return {};
}

bool links_lead_to_open_files(const held_folder& /*folder*/) noexcept
{
    return false;
}

std::optional<std::uint32_t> shared_owner(const held_folder& /*folder*/) noexcept
{
    return std::nullopt;
}

bool is_append_only(const held_folder& /*folder*/) noexcept
{
    return false;
}

std::error_code sync_folder(const held_folder& /*folder*/) noexcept
{
    return {};  // no call makes one folder's names durable: NTFS logs the rename itself
}

std::optional<file_identity> identity_at(const held_folder& folder, const char* name) noexcept
{
    path_text path{};
    if (!join_path(path, folder.path(), name)) {
        return std::nullopt;
    }
    const HANDLE file = open_for_looking_only(path.data(), FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    const std::optional<file_identity> identity = identity_of(file);
    if (file != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(file);
    }
    return identity;
}

bool is_reached_through_a_link(const held_folder& folder, const char* name, int file) noexcept
{
    // The system names the file it opened by where it is, links resolved: a
    // path other than the name's own is a link's doing (or one the path can't
    // tell, such as a mapped drive's: written in place then too, which keeps
    // everything the other way would).
    wide_path at_the_name{};
    wide_path final_path{};
    if (!full_wide_path_in(folder, name, at_the_name)) {
        return false;
    }
    const DWORD length = GetFinalPathNameByHandleW(handle_of(file), final_path.data(),
                                                   static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length >= final_path.size()) {
        return false;
    }
    std::wstring_view opened{final_path.data(), length};
    if (opened.starts_with(LR"(\\?\)")) {
        opened.remove_prefix(4);
    }
    const std::wstring_view named{at_the_name.data()};
    return CompareStringOrdinal(opened.data(), static_cast<int>(opened.size()), named.data(),
                                static_cast<int>(named.size()), TRUE) != CSTR_EQUAL;
}

opened_file create_new_file(const held_folder& folder, const char* name, bool /*private_at_first*/) noexcept
{
    // Deleting shared, so that a run ended meanwhile can still remove it.
    wide_path wide{};
    return descriptor_of_handle(wide_path_in(folder, name, wide)
                                    ? CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                                    : INVALID_HANDLE_VALUE);
}

opened_file open_to_read_in(const held_folder& folder, const char* name) noexcept
{
    wide_path wide{};
    return descriptor_of_handle(wide_path_in(folder, name, wide)
                                    ? CreateFileW(wide.data(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                                    : INVALID_HANDLE_VALUE);
}

bool renames_open_files() noexcept
{
    return false;
}

std::error_code rename_over(const held_folder& folder, const char* from, const char* to) noexcept
{
    wide_path wide_from{};
    wide_path wide_to{};
    if (!full_wide_path_in(folder, from, wide_from) || !full_wide_path_in(folder, to, wide_to)) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    // Replacing keeps the old file's attributes and security; with no old
    // file, or with it gone already and the new one not yet in its place, a move.
    if (ReplaceFileW(wide_to.data(), wide_from.data(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) {
        return {};
    }
    const DWORD refused = GetLastError();
    if (refused != ERROR_FILE_NOT_FOUND && refused != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        return last_windows_error();
    }
    if (MoveFileExW(wide_from.data(), wide_to.data(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return last_windows_error();
    }
    return {};
}

void remove_file(const held_folder& folder, const char* name) noexcept
{
    wide_path wide{};
    if (wide_path_in(folder, name, wide)) {
        (void)DeleteFileW(wide.data());
    }
}

void remove_unless_held(const held_folder& folder, const char* name) noexcept
{
    // Opened sharing nothing: that fails while any other program has it
    // open; then deleted through this very handle.
    wide_path wide{};
    const HANDLE file = wide_path_in(folder, name, wide)
                            ? CreateFileW(wide.data(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                            : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0 &&
        (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        (void)SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    (void)CloseHandle(file);
}

void for_each_name(const held_folder& folder, const std::function<void(const char*)>& each) noexcept
{
    wide_path pattern{};
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        wide_path_in(folder, "*", pattern) ? FindFirstFileW(pattern.data(), &found) : INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    path_text name{};
    do {
        if (from_wide(found.cFileName, name)) {
            each(name.data());
        }
    } while (FindNextFileW(search, &found) != 0);
    (void)FindClose(search);
}

std::uint64_t unpredictable_number() noexcept
{
    // Different for every run and every call; a name someone took is tried again.
    LARGE_INTEGER counter{};
    (void)QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15U ^ GetCurrentProcessId();
}

}  // namespace rubrica::platform
