#pragma once

// The file-system primitives that the program's two files are built on,
// each a few system calls or C library calls at most; what to do with them
// (which way the page goes, what a new file takes on) is the callers'.
//
// One convention for every failure: a primitive that can fail gives a
// std::error_code, empty on success, otherwise the system's reason as an
// errno value of std::generic_category (Windows' own errors are turned into
// the errno that tells them best). errno is read here and nowhere above;
// a C library call that fails without setting it fails with EIO.
//
// Files are C runtime descriptors (int) or C streams, and paths are narrow
// strings: UTF-8 on Windows, bytes elsewhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace rubrica::platform {

// ---- C streams, the same on every platform ----

struct stream_closer {
    // Only for a stream whose errors no longer matter; close_stream is the checked way.
    void operator()(std::FILE* stream) const noexcept;
};
using stream_handle = std::unique_ptr<std::FILE, stream_closer>;

struct opened_stream {
    stream_handle stream;
    std::error_code failure;
};
// A stream over a descriptor, which is the stream's from then on, or closed on failure.
[[nodiscard]] opened_stream stream_of(int file, const char* mode) noexcept;
[[nodiscard]] int descriptor_of(std::FILE* stream) noexcept;

// Closing flushes, so its result matters as much as a write's.
[[nodiscard]] std::error_code close_stream(stream_handle stream) noexcept;
[[nodiscard]] std::error_code flush(std::FILE* stream) noexcept;
// Every byte, or a failure.
[[nodiscard]] std::error_code write_all(std::FILE* stream, std::span<const char> bytes) noexcept;
[[nodiscard]] std::error_code rewind_stream(std::FILE* stream) noexcept;
// The stream buffered fully in `buffer`, before its first read or write.
[[nodiscard]] std::error_code buffer_stream(std::FILE* stream, std::span<char> buffer) noexcept;

// ---- Descriptors, written per platform ----

// The C runtime descriptors of the standard streams.
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

struct opened_file {
    int file = -1;
    std::error_code failure;
    // Made by this open, where the platform tells (POSIX).
    bool created = false;
};
void close_file(int file) noexcept;

// A block of the file's bytes from `offset`, read straight into the block:
// whole, or as much as there is up to the file's end. What was read before
// a failure is there too. The file's position is left as it was, so a
// stream over the file is not disturbed.
struct block_read {
    std::size_t size = 0;
    std::error_code failure;
};
[[nodiscard]] block_read read_file_at(int file, std::uint64_t offset, std::span<char> block) noexcept;
// A descriptor, closed when it goes, unless it is given away first.
class owned_file {
public:
    explicit owned_file(int file) noexcept : file_{file} {}
    owned_file(const owned_file&) = delete;
    owned_file& operator=(const owned_file&) = delete;
    owned_file(owned_file&&) = delete;
    owned_file& operator=(owned_file&&) = delete;
    ~owned_file()
    {
        if (file_ >= 0) {
            close_file(file_);
        }
    }
    [[nodiscard]] int get() const noexcept { return file_; }
    [[nodiscard]] int release() noexcept { return std::exchange(file_, -1); }
    void reset(int file) noexcept
    {
        if (file_ >= 0) {
            close_file(file_);
        }
        file_ = file;
    }

private:
    int file_;
};

// A second descriptor for the same open file.
[[nodiscard]] opened_file duplicate(int file) noexcept;

// Held against every other process that asks the same, until the file is
// closed; EWOULDBLOCK when another holds it. Nothing where the platform's
// sharing modes hold the file already (Windows), or where the file system
// has no locks.
[[nodiscard]] std::error_code lock_against_others(int file) noexcept;

enum class file_kind { regular, pipe, other };
struct file_status {
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;
    std::uint32_t owner = 0;        // POSIX only, as the two below
    std::uint32_t group = 0;
    std::uint32_t permissions = 0;  // every mode bit: rwx, set-id and sticky
    std::error_code failure;
    std::uint32_t names = 1;        // hard links
};
[[nodiscard]] file_status status_of(int file) noexcept;

// Whether the file is mounted where it stands, as containers mount single
// files: no other file can be renamed over it. Never on Windows.
[[nodiscard]] bool is_mounted_over(int file) noexcept;
// Whether a program holds it open without letting it be replaced (Windows'
// sharing modes). Never elsewhere.
[[nodiscard]] bool is_held_against_replacing(int file) noexcept;

// What a file has besides its bytes, each piece given on its own; which of
// them a new file takes on, and in which order, is the fresh file's policy.
// Nothing to give on Windows, where ReplaceFile keeps them all (status_of
// tells no owner, group or mode there, so none differs).

// The file given `owner` and `group` (POSIX).
[[nodiscard]] std::error_code give_owner(int file, std::uint32_t owner, std::uint32_t group) noexcept;
// The file given every mode bit of `permissions`, set-id and sticky bits too (POSIX).
[[nodiscard]] std::error_code give_mode(int file, std::uint32_t permissions) noexcept;
// `to` given each extended attribute of `from` (access lists, security
// labels, users' own), and rid of those of its own that `from` lacks (a
// folder's default access list, say); `changed` tells whether it had to be.
struct attributes_given {
    std::error_code failure;
    bool changed = false;
};
[[nodiscard]] attributes_given give_attributes(int from, int to) noexcept;

// The file cut, or grown, to `size` bytes.
[[nodiscard]] std::error_code cut_to(int file, std::uint64_t size) noexcept;
// What was written to the file, on stable storage; with `with_metadata`,
// its owner, mode and attributes too (fsync rather than fdatasync). A file
// that can't be synced at all, as a device or a pipe, has nothing to lose:
// no failure.
[[nodiscard]] std::error_code sync_file(int file, bool with_metadata = false) noexcept;

// A file on disk, told apart from every other file of the machine.
struct file_identity {
    std::uint64_t volume = 0;
    std::array<unsigned char, 16> id{};
};
[[nodiscard]] bool operator==(const file_identity& first, const file_identity& second) noexcept;
// Regular files only: devices and pipes have none, as two views of
// /dev/null share nothing.
[[nodiscard]] std::optional<file_identity> identity_of(int file) noexcept;
[[nodiscard]] std::optional<file_identity> identity_of(const char* path) noexcept;
// Whether both are known and the same regular file: the one check of the
// data file against the page, against the standard streams, and back.
[[nodiscard]] bool same_regular_file(const std::optional<file_identity>& first,
                                     const std::optional<file_identity>& second) noexcept;

// ---- Paths and folders, written per platform ----

// Room for a path.
using path_text = std::array<char, 4096>;

// `folder` (empty, or ending with a separator), then `name`, and a
// terminator into `path`; false when they won't fit.
[[nodiscard]] bool join_path(std::span<char> path, std::string_view folder, std::string_view name) noexcept;

// The characters that end a folder's name in a path.
[[nodiscard]] std::string_view folder_separators() noexcept;
[[nodiscard]] bool is_absolute_path(std::string_view path) noexcept;

[[nodiscard]] std::uint32_t current_user() noexcept;

// How a link at the name is taken: refused (ELOOP, or ENOTDIR for a
// folder), or left to the system to follow, for links whose target is no
// path but an open file (see links_lead_to_open_files).
enum class at_a_link { refuse, system_follows };

// A folder, held so that what is made, renamed or removed in it is in that
// folder even if it is moved meanwhile (where the platform can hold one
// open; on Windows, a folder with an open file in it can't be moved).
class held_folder {
public:
    held_folder() = default;
    held_folder(const held_folder&) = delete;
    held_folder& operator=(const held_folder&) = delete;
    held_folder(held_folder&&) = delete;
    held_folder& operator=(held_folder&&) = delete;
    ~held_folder();

    // `path` is empty for the current folder, or ends with a separator.
    [[nodiscard]] std::error_code hold(std::string_view path) noexcept;
    // The folder `name` of this one held in its place; a link at `name` is
    // not followed (ELOOP or ENOTDIR) unless told.
    [[nodiscard]] std::error_code descend(const char* name, at_a_link link = at_a_link::refuse) noexcept;
    // Where the platform holds it open: its descriptor; else -1.
    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }
#if defined(_WIN32)
    // Its path: Windows does by path what is done in it.
    [[nodiscard]] const char* path() const noexcept { return path_.data(); }
#endif

private:
    // The folder `name`, relative to `from`, held in place of any other (POSIX).
    [[nodiscard]] std::error_code take_folder(int from, const char* name, int flags) noexcept;

    int descriptor_ = -1;
#if defined(_WIN32)
    path_text path_{};
#endif
};

// Names in a folder: a file's own name, with no folder in it.
using file_name = std::array<char, 32>;

// What stands at `name` in `folder`, opened to be written as the page is,
// not emptied: never created, a link not followed (ELOOP) unless told, and
// a pipe with no reader fails at once (ENXIO).
[[nodiscard]] opened_file open_in(const held_folder& folder, const char* name,
                                  at_a_link link = at_a_link::refuse) noexcept;
// What stands at `name` in `folder`, opened as the data file is: to be
// written and read back, binary, not emptied, never created, a link not
// followed (ELOOP) unless told, and never waiting for a pipe. It is shared
// for reading only, where the platform has sharing modes: a file that
// another run holds so fails with EWOULDBLOCK.
[[nodiscard]] opened_file open_records_in(const held_folder& folder, const char* name,
                                          at_a_link link = at_a_link::refuse) noexcept;
// The data file made at `name` in `folder`, opened as open_records_in opens
// it; where someone made the name meanwhile, that file (a link there: ELOOP).
[[nodiscard]] opened_file create_records_in(const held_folder& folder, const char* name) noexcept;
// What stands at `name` in `folder`, opened once and not followed: where it
// is a link, what it leads to, into `target` (else an empty target), and its
// owner, both read from that one open, so that they are of one file however
// the name is swapped meanwhile. Never a link on Windows.
struct link_read {
    std::uint32_t owner = 0;
    std::error_code failure;
};
[[nodiscard]] link_read read_link_at(const held_folder& folder, const char* name, path_text& target) noexcept;
// Whether the folder's links lead to open files rather than to paths, as
// /proc's do (/proc/self/fd/1, which /dev/stdout leads to): their text may
// name no file at all ("pipe:[…]", "… (deleted)"), so only the system can
// follow them. Never on Windows.
[[nodiscard]] bool links_lead_to_open_files(const held_folder& folder) noexcept;
// The folder's owner, where others may write in it and only owners remove
// (the sticky bit, as /tmp). Never on Windows.
[[nodiscard]] std::optional<std::uint32_t> shared_owner(const held_folder& folder) noexcept;
// Whether nothing in the folder can be renamed or removed (chattr +a).
[[nodiscard]] bool is_append_only(const held_folder& folder) noexcept;
// The folder's names on stable storage: a rename or a new file in it
// survives a power loss. Nothing to do where the platform has no such
// call (Windows), or the folder could only be held for searching.
[[nodiscard]] std::error_code sync_folder(const held_folder& folder) noexcept;
// The identity of what stands at the name itself, a link not followed.
[[nodiscard]] std::optional<file_identity> identity_at(const held_folder& folder, const char* name) noexcept;
// Whether `file`, opened at `name` in `folder`, was reached through a link
// there that the system followed itself (Windows' symbolic links and
// junctions): replacing the name would replace the link, not the file. Never
// where the walk follows links itself (POSIX).
[[nodiscard]] bool is_reached_through_a_link(const held_folder& folder, const char* name, int file) noexcept;

// A file made in `folder` under `name`, which nobody has (EEXIST if someone
// has), open for reading and writing: with what a new file gets, or, where
// `private_at_first`, readable by the user alone until it is given more.
[[nodiscard]] opened_file create_new_file(const held_folder& folder, const char* name,
                                          bool private_at_first = false) noexcept;
// What stands at `name` in `folder`, opened for reading; a link not followed.
[[nodiscard]] opened_file open_to_read_in(const held_folder& folder, const char* name) noexcept;
// `from` put in the place of `to`, in one step.
[[nodiscard]] std::error_code rename_over(const held_folder& folder, const char* from, const char* to) noexcept;
// Whether a file may be open while it is renamed over another (POSIX), or
// must be closed first (Windows, whose ReplaceFile refuses an open one).
[[nodiscard]] bool renames_open_files() noexcept;
// Only for what this run made; async-signal-safe on POSIX.
void remove_file(const held_folder& folder, const char* name) noexcept;
// Removes `name` where it is a plain file of the user's that no process
// holds: locked against others (lock_against_others), or, on Windows, open.
void remove_unless_held(const held_folder& folder, const char* name) noexcept;
// Calls `each` with every name in the folder, hidden ones too.
void for_each_name(const held_folder& folder, const std::function<void(const char*)>& each) noexcept;

// A number nobody can guess, for names nobody else has.
[[nodiscard]] std::uint64_t unpredictable_number() noexcept;

}  // namespace rubrica::platform
