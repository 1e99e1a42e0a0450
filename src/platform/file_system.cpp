// The file-system primitives that are the same on every platform: the
// checked C stream calls, and paths joined. Each platform's own are in
// windows/file_system.cpp and posix/file_system.cpp, which the build chooses.

#include "platform/file_system.hpp"
#include "platform/file_system_parts.hpp"

#include "platform/system_error.hpp"

#include <algorithm>
#include <cerrno>

namespace rubrica::platform {

// Drops fclose's result, so a late write failure goes unnoticed here. A caller that wrote
// something and needs to know uses close_stream instead.
void stream_closer::operator()(std::FILE* stream) const noexcept
{
    (void)std::fclose(stream);
}

// Takes the descriptor over whatever happens: on success the stream closes it, on failure it is
// closed here. The caller must not close it again.
opened_stream stream_of(int file, const char* mode) noexcept
{
    errno = 0;
    stream_handle stream{stream_on(file, mode)};
    if (!stream) {
        // Read before close_file, which may set errno itself.
        const std::error_code failure = last_system_error();
        close_file(file);
        return {nullptr, failure};
    }
    return {std::move(stream), {}};
}

// Closing writes out what is still buffered, so a full disk may show up only here. The handle
// gives the stream up before fclose runs, because a stream is gone even when fclose fails and must
// not be closed a second time by the deleter.
std::error_code close_stream(stream_handle stream) noexcept
{
    return failure_of([&stream] { return std::fclose(stream.release()) == 0; });
}

// Hands the buffered bytes to the system and no further; sync_file is what puts them on stable
// storage, and it sees only what was flushed before it.
std::error_code flush(std::FILE* stream) noexcept
{
    return failure_of([stream] { return std::fflush(stream) == 0; });
}

std::error_code write_all(std::FILE* stream, std::span<const char> bytes) noexcept
{
    // Written as one item of the full length, so fwrite gives 1 only when every byte was taken. An
    // empty span is answered first: fwrite returns 0 for items of size 0, which would look like a
    // failure.
    return failure_of([=] { return bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, stream) == 1; });
}

// Fills the block from `offset`, going on after short reads. With a block of 10 bytes and 6 left
// in the file, the first read gives 6, the next gives 0, and the result is size 6 without a
// failure. A short size with no failure therefore means the end of the file.
block_read read_file_at(int file, std::uint64_t offset, std::span<char> block) noexcept
{
    std::size_t size = 0;
    while (size < block.size()) {
        const block_read read = read_some_at(file, offset + size, block.subspan(size));
        // Added before the failure is looked at, so bytes that arrived together with an error are
        // still counted in the result.
        size += read.size;
        // A signal came in before the read was done: the same place is asked for again.
        if (read.failure == std::errc::interrupted) {
            continue;
        }
        if (read.failure || read.size == 0) {
            return {size, read.failure};
        }
    }
    return {size, {}};
}

std::error_code buffer_stream(std::FILE* stream, std::span<char> buffer) noexcept
{
    return failure_of([=] { return std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size()) == 0; });
}

// Uses fseek rather than rewind, which has no way to report a failure. The seek also writes out
// buffered output, and it is what C requires between writing a stream and reading it back.
std::error_code rewind_stream(std::FILE* stream) noexcept
{
    return failure_of([stream] { return std::fseek(stream, 0, SEEK_SET) == 0; });
}

bool join_path(std::span<char> path, std::string_view folder, std::string_view name) noexcept
{
    if (folder.size() + name.size() >= path.size()) {
        return false;
    }
    *std::copy(name.begin(), name.end(), std::copy(folder.begin(), folder.end(), path.begin())) = '\0';
    return true;
}

// Not transitive: with the same ID, volume 0 equals both 7 and 9, yet 7 and 9 differ. Fit for
// comparing two files, not as a key for sorting or grouping.
bool operator==(const file_identity& first, const file_identity& second) noexcept
{
    // Wine tells no volume (0) for a handle that its host gave it, such as
    // redirected output; the file's ID still tells it apart.
    return first.id == second.id &&
           (first.volume == second.volume || first.volume == 0 || second.volume == 0);
}

bool same_regular_file(const std::optional<file_identity>& first, const std::optional<file_identity>& second) noexcept
{
    return first && second && *first == *second;
}

}  // namespace rubrica::platform
