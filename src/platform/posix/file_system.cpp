// The file-system primitives on POSIX systems, one system call each, or a few.

#include "platform/file_system.hpp"
#include "platform/file_system_parts.hpp"

#include "platform/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

// A negative number means the open or duplication failed. The error is picked up right here, so no
// other system call may come between that call and this one.
[[nodiscard]] opened_file descriptor_or_failure(int file) noexcept
{
    return {file, file < 0 ? last_system_error() : std::error_code{}};
}

// Whether a file is the root of a mount, as a file bind-mounted in a
// container is: renaming over it fails.
[[nodiscard]] bool is_mount_point(int file) noexcept
{
    // The mask says whether this kernel and file system report mount roots at all. Without that
    // bit the attribute means nothing, so false covers both "no" and "can't tell".
    struct statx status {};
    return statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) == 0 &&
           (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

std::FILE* stream_on(int file, const char* mode) noexcept
{
    // Once this succeeds the stream owns the descriptor, and fclose closes both. On null the
    // descriptor is still the caller's to close.
    return fdopen(file, mode);
}

int descriptor_of(std::FILE* stream) noexcept
{
    return fileno(stream);
}

void close_file(int file) noexcept
{
    (void)::close(file);
}

block_read read_some_at(int file, std::uint64_t offset, std::span<char> block) noexcept
{
    errno = 0;
    // Reads at `offset` without moving the file's own position. Fewer bytes than the block holds
    // is no failure, and a size of 0 with no failure is the end of the file.
    const ssize_t size = pread(file, block.data(), block.size(), static_cast<off_t>(offset));
    return {size < 0 ? 0 : static_cast<std::size_t>(size), size < 0 ? last_system_error() : std::error_code{}};
}

opened_file duplicate(int file) noexcept
{
    errno = 0;
    // The copy shares the file position, the status flags and any flock lock with the original. A
    // lock taken through one is held until both are closed, unless it is unlocked before.
    return descriptor_or_failure(fcntl(file, F_DUPFD_CLOEXEC, 0));
}

std::error_code lock_against_others(int file) noexcept
{
    // A file system without locks still gets its contacts, unguarded.
    const std::error_code failure = failure_of([file] { return flock(file, LOCK_EX | LOCK_NB) == 0; });
    // Only a lock held elsewhere is reported. Any other error passes for success, so an empty
    // result doesn't prove that the lock was taken.
    return failure == std::errc::operation_would_block ? failure : std::error_code{};
}

namespace {

[[nodiscard]] file_status status_from(const struct stat& status) noexcept
{
    // Folders, devices, sockets and links all count as `other`.
    const file_kind kind = S_ISREG(status.st_mode)    ? file_kind::regular
                           : S_ISFIFO(status.st_mode) ? file_kind::pipe
                                                      : file_kind::other;
    // The mask drops the file type and keeps the set-user-ID, set-group-ID and sticky bits with
    // the nine access bits: a mode of 0100644 gives 0644.
    return {.kind = kind,
            .size = static_cast<std::uint64_t>(status.st_size),
            .owner = status.st_uid,
            .group = status.st_gid,
            .permissions = status.st_mode & 07777U,
            .failure = {},
            .names = static_cast<std::uint32_t>(status.st_nlink)};
}

}  // namespace

file_status status_of(int file) noexcept
{
    struct stat status {};
    if (const std::error_code failure = failure_of([&] { return fstat(file, &status) == 0; })) {
        // The zeros here are placeholders: an owner of 0 would read as root, so `failure` has to
        // be looked at before the other values.
        return {.kind = file_kind::other, .size = 0, .owner = 0, .group = 0, .permissions = 0, .failure = failure};
    }
    return status_from(status);
}


std::error_code cut_to(int file, std::uint64_t size) noexcept
{
    // A size past the end lengthens the file with zero bytes instead of cutting it. The file
    // position stays where it was, even if that is now past the end.
    return failure_of([=] { return ftruncate(file, static_cast<off_t>(size)) == 0; });
}

std::error_code sync_file(int file, bool with_metadata) noexcept
{
    // fdatasync writes the contents and what is needed to read them back, such as a new size.
    // fsync also writes the rest, such as times and permissions.
    const std::error_code failure =
        failure_of([=] { return (with_metadata ? fsync(file) : fdatasync(file)) == 0; });
    // A device or a pipe (EINVAL), or one on a read-only file system (EROFS);
    // never a regular file, whose failed sync has lost what it was given.
    const bool nothing_to_sync = failure == std::errc::invalid_argument || failure == std::errc::read_only_file_system;
    // The kind is asked for only after one of those two errors. EINVAL from a pipe becomes
    // success, EROFS from a regular file stays a failure, and so does an I/O error on anything.
    return nothing_to_sync && status_of(file).kind != file_kind::regular ? std::error_code{} : failure;
}

namespace {

[[nodiscard]] std::optional<file_identity> identity_of(const struct stat& status) noexcept
{
    // Only regular files have an identity here. A folder, pipe, device or unfollowed link gives
    // none, just as a failed look does in the callers below.
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    file_identity identity{.volume = static_cast<std::uint64_t>(status.st_dev), .id = {}};
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    // The inode number fills the first eight bytes of the id and the rest stay zero, so two
    // identities of one file compare equal as a whole.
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
    // Follows links to the file at their end, unlike identity_at, which looks at the name itself.
    return stat(path, &status) == 0 ? identity_of(status) : std::nullopt;
}

std::string_view folder_separators() noexcept
{
    return "/";
}

bool is_absolute_path(std::string_view path) noexcept
{
    // An empty path is relative, in keeping with held_folder::hold, which takes it for the current
    // folder.
    return path.starts_with('/');
}

std::uint32_t current_user() noexcept
{
    // The effective user is the one that new files normally belong to, and the one
    // remove_unless_held compares owners with.
    return geteuid();
}

bool is_mounted_over(int file) noexcept
{
    return is_mount_point(file);
}

bool is_held_against_replacing(int /*file*/) noexcept
{
    // An open or locked file can still be renamed over here: the name changes hands, while those
    // who have the old file open keep it.
    return false;
}

namespace {

// The names of the file's extended attributes, each ended by a zero byte.
using attribute_names = std::array<char, 4096>;
using attribute_value = std::array<char, 4096>;

[[nodiscard]] std::error_code attributes_of(int file, attribute_names& names, std::size_t& size) noexcept
{
    errno = 0;
    // A list longer than the 4096 bytes of room fails with ERANGE. It is reported as a failure and
    // never cut short, since a missing name would make give_attributes drop or skip an attribute.
    const ssize_t listed = flistxattr(file, names.data(), names.size());
    // A file system without extended attributes has none to keep.
    if (listed < 0 && (errno == ENOTSUP || errno == ENOSYS)) {
        size = 0;
        return {};
    }
    size = listed < 0 ? 0 : static_cast<std::size_t>(listed);
    return listed < 0 ? last_system_error() : std::error_code{};
}

// Whether a list of zero-ended names holds `name`.
[[nodiscard]] bool lists(std::string_view names, std::string_view name) noexcept
{
    while (!names.empty()) {
        // Where the last name lacks its zero byte, find gives npos, and the smaller value makes
        // the name end with the list.
        const std::size_t end = std::min(names.find('\0'), names.size());
        if (names.substr(0, end) == name) {
            return true;
        }
        // Steps over the name and its zero byte: in "user.a" and "user.b", each zero-ended, the
        // first end is 6, so 7 characters go and "user.b" comes next. The bound matters because
        // removing more than is left is undefined.
        names.remove_prefix(std::min(end + 1, names.size()));
    }
    return false;
}

}  // namespace

// Makes the attributes of `to` match those of `from`: first the ones that `from` lacks are
// removed, then each of its own is copied. The first failure stops the work, and changes made by
// then stay. The flag turns true with the first change tried, even one that fails, so false means
// `to` is as it was.
attributes_given give_attributes(int from, int to) noexcept
{
    attribute_names wanted{};
    attribute_names had{};
    std::size_t wanted_size = 0;
    std::size_t had_size = 0;
    // Both lists are read before anything is changed, so a failure to list either one leaves `to`
    // untouched.
    if (std::error_code failure = attributes_of(from, wanted, wanted_size); failure ||
        (failure = attributes_of(to, had, had_size))) {
        return {failure, false};
    }
    const std::string_view wanted_list{wanted.data(), wanted_size};
    attributes_given kept{};
    // `at` is the start of a name, and the step is its length and its zero byte: "user.a" at 0
    // puts the next name at 7. The list is the one read at the start, so removals don't disturb
    // the walk.
    for (std::size_t at = 0; at < had_size && !kept.failure; at += std::strlen(&had.at(at)) + 1) {
        const std::string_view name{&had.at(at)};
        if (!lists(wanted_list, name)) {
            kept = {failure_of([&] { return fremovexattr(to, name.data()) == 0; }), true};
        }
    }
    for (std::size_t at = 0; at < wanted_size && !kept.failure; at += std::strlen(&wanted.at(at)) + 1) {
        attribute_value value{};
        const char* const name = &wanted.at(at);
        // An empty value (size 0) is valid and is copied too. One longer than the buffer fails the
        // read, and so the whole copy, instead of arriving cut. Flags of 0 let the attribute be
        // created or replaced.
        kept = {failure_of([&] {
                    const ssize_t size = fgetxattr(from, name, value.data(), value.size());
                    return size >= 0 && fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) == 0;
                }),
                true};
    }
    return kept;
}

std::error_code give_owner(int file, std::uint32_t owner, std::uint32_t group) noexcept
{
    // A change of owner can clear the set-user-ID and set-group-ID bits, so a mode that has them
    // must be given after the owner.
    return failure_of([=] { return fchown(file, owner, group) == 0; });
}

std::error_code give_mode(int file, std::uint32_t permissions) noexcept
{
    // Unlike the mode passed when a file is created, this one isn't reduced by the umask.
    return failure_of([=] { return fchmod(file, static_cast<mode_t>(permissions)) == 0; });
}

held_folder::~held_folder()
{
    if (descriptor_ >= 0) {
        (void)::close(descriptor_);
    }
}

std::error_code held_folder::hold(std::string_view path) noexcept
{
    path_text terminated{};
    // A path as long as the buffer is refused too, as its closing zero byte would have no room.
    // The copy is needed because a string_view need not end in one.
    if (path.size() >= terminated.size()) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    *std::copy(path.begin(), path.end(), terminated.begin()) = '\0';
    return take_folder(AT_FDCWD, path.empty() ? "." : terminated.data(), 0);
}

std::error_code held_folder::descend(const char* name, at_a_link link) noexcept
{
    // Relative to the folder held, as the kernel walks: no path to outgrow.
    return take_folder(descriptor_, name, link == at_a_link::refuse ? O_NOFOLLOW : 0);
}

// Both hold and descend end here. The new folder is opened before the old one is closed, because
// descend opens it relative to the old one. On failure the folder held before is still held.
std::error_code held_folder::take_folder(int from, const char* name, int flags) noexcept
{
    errno = 0;
    // Readable, to list and sync it; a folder that can only be searched can still be held.
    int folder = openat(from, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (folder < 0 && errno == EACCES) {
        // O_PATH needs no read permission on the folder. Such a descriptor still serves as the
        // starting point for opening, renaming and removing names, but can't be listed or synced,
        // which sync_folder allows for.
        folder = openat(from, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
    }
    if (folder < 0) {
        return last_system_error();
    }
    if (descriptor_ >= 0) {
        (void)::close(descriptor_);
    }
    descriptor_ = folder;
    return {};
}

namespace {

// `name` in `folder` opened with `flags`, a link followed only where told;
// non-blocking only for the open, which would wait for a pipe's reader.
[[nodiscard]] opened_file open_without_waiting(const held_folder& folder, const char* name, int flags,
                                               at_a_link link, mode_t mode = 0) noexcept
{
    errno = 0;
    const int following = link == at_a_link::refuse ? O_NOFOLLOW : 0;
    // Without a reader, opening a pipe for writing alone fails at once instead of hanging.
    // O_NOCTTY keeps a terminal opened by name from becoming the program's controlling terminal.
    const opened_file opened = descriptor_or_failure(
        openat(folder.descriptor(), name, flags | following | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, mode));
    // O_NONBLOCK is taken off again, so that later reads and writes wait as usual and don't fail
    // with EAGAIN on a slow pipe.
    if (!opened.failure && fcntl(opened.file, F_SETFL, fcntl(opened.file, F_GETFL) & ~O_NONBLOCK) != 0) {
        // Fetched before the close, which could overwrite the error number.
        const std::error_code failure = last_system_error();
        (void)::close(opened.file);
        return {-1, failure};
    }
    return opened;
}

}  // namespace

opened_file open_in(const held_folder& folder, const char* name, at_a_link link) noexcept
{
    // Never creates the file: a missing name is a failure. Write access alone is asked for, so a
    // file the user may write but not read can be opened.
    return open_without_waiting(folder, name, O_WRONLY, link);
}

opened_file open_records_in(const held_folder& folder, const char* name, at_a_link link) noexcept
{
    return open_without_waiting(folder, name, O_RDWR, link);
}

opened_file create_records_in(const held_folder& folder, const char* name) noexcept
{
    // O_EXCL makes the open fail if anything has the name, even a dangling link. The mode 0666 is
    // reduced by the umask.
    opened_file made = open_without_waiting(folder, name, O_RDWR | O_CREAT | O_EXCL, at_a_link::refuse, 0666);
    // Someone made the name meanwhile, and may take it away again: opened
    // or made at once, so that no race of names can keep the run from it.
    // Whether it was made here then is not known, so it counts as made.
    if (made.failure == std::errc::file_exists) {
        // A link at the name is still refused: it gives "exists" above and then fails here because
        // of O_NOFOLLOW, so nothing is created at its target.
        made = open_without_waiting(folder, name, O_RDWR | O_CREAT, at_a_link::refuse, 0666);
    }
    made.created = !made.failure;
    return made;
}

link_read read_link_at(const held_folder& folder, const char* name, path_text& target) noexcept
{
    // Emptied first, so `target` is a valid empty string after any failure and for a name that is
    // no link. A non-link is told by that empty target with no failure.
    target[0] = '\0';
    errno = 0;
    // Opens the link itself, not what it leads to. The owner and the target are then read from
    // this one descriptor, so they belong to the same link even if the name is replaced meanwhile.
    const int link = openat(folder.descriptor(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
        return {0, last_system_error()};
    }
    struct stat status {};
    link_read found{};
    if (fstat(link, &status) != 0) {
        found.failure = last_system_error();
    } else if (S_ISLNK(status.st_mode)) {
        found.owner = status.st_uid;
        // The empty name means the descriptor's own link. readlinkat adds no zero byte and cuts a
        // long target silently, so a completely filled buffer has to count as too long.
        const ssize_t length = readlinkat(link, "", target.data(), target.size());
        if (length < 0) {
            found.failure = last_system_error();
        } else if (static_cast<std::size_t>(length) == target.size()) {
            // The kernel's targets are shorter than its paths, so this one can't be followed.
            found.failure = std::make_error_code(std::errc::filename_too_long);
        } else {
            target.at(static_cast<std::size_t>(length)) = '\0';
        }
        if (found.failure) {
            target[0] = '\0';
        }
    }
    (void)::close(link);
    return found;
}

bool links_lead_to_open_files(const held_folder& folder) noexcept
{
    struct statfs system {};
    // In /proc, links such as those under /proc/self/fd lead straight to an open file, whatever
    // their text says. If the file system can't be asked, the answer is false.
    return fstatfs(folder.descriptor(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

std::optional<std::uint32_t> shared_owner(const held_folder& folder) noexcept
{
    struct stat status {};
    // Both bits are needed, as in /tmp with mode 1777: anyone may add names there, but the sticky
    // bit limits who may remove or rename them. A folder of mode 0777 or 1755 gives no owner.
    if (fstat(folder.descriptor(), &status) != 0 || (status.st_mode & S_ISVTX) == 0 || (status.st_mode & S_IWOTH) == 0) {
        return std::nullopt;
    }
    return status.st_uid;
}

bool is_append_only(const held_folder& folder) noexcept
{
    int flags = 0;
    // In a folder with this flag names can be added but not removed or renamed. False also where
    // the file system has no such flags or the folder is held for searching only.
    return ioctl(folder.descriptor(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

std::error_code sync_folder(const held_folder& folder) noexcept
{
    // Syncing the folder makes a new, renamed or removed name itself last through a crash; syncing
    // the file doesn't promise that.
    const std::error_code failure = failure_of([&] { return fsync(folder.descriptor()) == 0; });
    // Held for searching only (EBADF), or on a file system that syncs no folders (EINVAL).
    return failure == std::errc::bad_file_descriptor || failure == std::errc::invalid_argument ? std::error_code{}
                                                                                               : failure;
}

std::optional<file_identity> identity_at(const held_folder& folder, const char* name) noexcept
{
    struct stat status {};
    // A link at the name is seen as a link, which is no regular file, so it gives no identity,
    // just as a missing name does.
    return fstatat(folder.descriptor(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? identity_of(status) : std::nullopt;
}

bool is_reached_through_a_link(const held_folder& /*folder*/, const char* /*name*/, int /*file*/) noexcept
{
    return false;
}

opened_file create_new_file(const held_folder& folder, const char* name, bool private_at_first) noexcept
{
    errno = 0;
    // With `private_at_first` nobody else can open the file between its creation and the moment
    // its final mode is given. A name already taken fails with file_exists, and the caller has to
    // try another.
    return descriptor_or_failure(openat(folder.descriptor(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        private_at_first ? 0600 : 0666));
}

opened_file open_to_read_in(const held_folder& folder, const char* name) noexcept
{
    errno = 0;
    // O_NONBLOCK keeps a pipe without a writer from blocking the open. It stays set afterwards,
    // which makes no difference to regular files.
    return descriptor_or_failure(openat(folder.descriptor(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

bool renames_open_files() noexcept
{
    return true;
}

std::error_code rename_over(const held_folder& folder, const char* from, const char* to) noexcept
{
    // The switch is atomic: whoever opens `to` finds either the old file or the new one, never a
    // gap. Both names are in the one folder, so it can't fail for crossing file systems.
    return failure_of([&] { return renameat(folder.descriptor(), from, folder.descriptor(), to) == 0; });
}

void remove_file(const held_folder& folder, const char* name) noexcept
{
    (void)unlinkat(folder.descriptor(), name, 0);
}

void remove_unless_held(const held_folder& folder, const char* name) noexcept
{
    // Opening comes first so that the lock and the checks apply to one file. The name is compared
    // after locking, since it may have passed to another file meanwhile; closing the descriptor
    // lets the lock go.
    const opened_file opened = open_to_read_in(folder, name);
    const int file = opened.file;
    if (opened.failure) {
        return;
    }
    struct stat status {};
    // Locked by us, it is still the file at the name, and nobody else's.
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        flock(file, LOCK_EX | LOCK_NB) == 0 && identity_at(folder, name) == identity_of(status)) {
        (void)unlinkat(folder.descriptor(), name, 0);
    }
    (void)::close(file);
}

void for_each_name(const held_folder& folder, const std::function<void(const char*)>& each) noexcept
{
    // closedir closes the descriptor its stream was given, so the stream gets a duplicate and the
    // folder stays held.
    const int listed = fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    DIR* const names = listed >= 0 ? fdopendir(listed) : nullptr;
    if (names == nullptr) {
        if (listed >= 0) {
            (void)::close(listed);
        }
        return;
    }
    // The duplicate shares its position with the held descriptor, which an earlier listing left at
    // the end. Without this a second listing would find no names.
    rewinddir(names);
    // One thread, and this stream its own: readdir is safe here.
    while (const dirent* entry = readdir(names)) {  // NOLINT(concurrency-mt-unsafe)
        // "." and ".." are passed on too. The text is good only during the call, as the next
        // readdir may overwrite it, and an exception from `each` would end the program, since this
        // function is noexcept.
        each(static_cast<const char*>(entry->d_name));
    }
    (void)closedir(names);
}

std::uint64_t unpredictable_number() noexcept
{
    std::uint64_t number = 0;
    if (getentropy(&number, sizeof number) != 0) {
        // Only the name's guessability is lost: a name taken is tried again.
        number = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15U ^ static_cast<std::uint64_t>(time(nullptr));
    }
    return number;
}

}  // namespace rubrica::platform
