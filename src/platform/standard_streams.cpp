#include "platform/standard_streams.hpp"

#include "platform/system_error.hpp"

#include <algorithm>
#include <cerrno>

namespace rubrica::platform {

namespace {

// The standard descriptors, with interruptions by signals taken care of:
// a count of bytes moved, or -1 with errno. Each platform has its own.
[[nodiscard]] long write_standard_output(const char* bytes, std::size_t count) noexcept;
[[nodiscard]] long read_standard_input(char* bytes, std::size_t count, typed_text_state& typed) noexcept;
// Whether the next read of standard input is sure to return at once, with
// no wait for the user; false when it can't be told.
[[nodiscard]] bool words_waiting(typed_text_state& typed) noexcept;

}  // namespace

void screen_buffer::send(std::span<const char> bytes) noexcept
{
    if (!bytes.empty() && before_a_send_ && !before_a_send_()) {
        return;
    }
    // After a failure the rest is dropped: the dialogue goes on without a screen.
    while (!bytes.empty() && !failure_) {
        const long written = write_standard_output(bytes.data(), bytes.size());
        if (written < 0) {
            failure_ = last_system_error();
        } else if (written > 0) {
            line_open_ = bytes[static_cast<std::size_t>(written) - 1] != '\n';
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
    }
}

void screen_buffer::send_buffered() noexcept
{
    send(std::span{block_}.first(used_));
    used_ = 0;
}

screen_buffer::int_type screen_buffer::overflow(int_type byte)
{
    if (traits_type::eq_int_type(byte, traits_type::eof())) {
        return traits_type::not_eof(byte);
    }
    if (used_ == block_size) {
        send_buffered();
    }
    block_.at(used_++) = traits_type::to_char_type(byte);
    return byte;
}

std::streamsize screen_buffer::xsputn(const char* bytes, std::streamsize count)
{
    const std::span text{bytes, static_cast<std::size_t>(count)};
    if (text.size() > block_size - used_) {
        send_buffered();
    }
    if (text.size() >= block_size) {
        send(text);  // too long to gather: straight out, after what came before it
    } else {
        std::copy(text.begin(), text.end(), std::span{block_}.subspan(used_).begin());
        used_ += text.size();
    }
    return count;
}

int screen_buffer::sync()
{
    send_buffered();
    // A failure is kept, not passed on: the stream stays usable.
    return 0;
}

words_buffer::words_buffer(screen_buffer& screen)
    : screen_{screen}
{
    setg(block_.data(), block_.data(), block_.data());
}

words_buffer::int_type words_buffer::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (failure_) {
        return traits_type::eof();
    }
    // About to wait: whatever the screen shows as stored made safe first,
    // then whatever was asked on the screen.
    if (!words_waiting(typed_)) {
        if (before_a_wait_ && !before_a_wait_()) {
            return traits_type::eof();
        }
        screen_.pubsync();
    }
    const long count = read_standard_input(block_.data(), block_size, typed_);
    if (count <= 0) {
        if (count < 0) {
            failure_ = last_system_error();
        }
        return traits_type::eof();
    }
    const std::span<char> got = std::span{block_}.first(static_cast<std::size_t>(count));
    setg(got.data(), got.data(), std::to_address(got.end()));
    return traits_type::to_int_type(*gptr());
}

std::optional<unsigned char> words_buffer::take_key_after_line() noexcept
{
    const std::span<char> unread{gptr(), egptr()};
    const auto line_end = std::find(unread.begin(), unread.end(), '\n');
    if (line_end == unread.end() || line_end + 1 == unread.end()) {
        return std::nullopt;
    }
    const auto key = static_cast<unsigned char>(*(line_end + 1));
    // What comes before the key moves up over it, so the words read on as if
    // it had never been among them.
    std::copy_backward(unread.begin(), line_end + 1, line_end + 2);
    gbump(1);
    return key;
}

}  // namespace rubrica::platform

#if defined(_WIN32)

#include <io.h>

#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

namespace {

[[nodiscard]] bool is_console(HANDLE handle) noexcept
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

long write_standard_output(const char* bytes, std::size_t count) noexcept
{
    const auto size = static_cast<unsigned int>(std::min<std::size_t>(count, screen_buffer::block_size));
    return _write(1, bytes, size);
}

// UTF-16 units typed at the console into `units_typed`, up to `room`: none
// at the end, which Ctrl+Z marks. Half a pair at the end is kept for the read
// that brings the other half. -1 when the console fails.
[[nodiscard]] long read_console_units(std::span<wchar_t> units_typed, std::size_t room, typed_text_state& typed) noexcept
{
    std::size_t units = 0;
    while (units == 0 && !typed.ended) {
        if (typed.carried_unit != 0) {
            units_typed[units++] = static_cast<wchar_t>(std::exchange(typed.carried_unit, char16_t{0}));
        }
        DWORD got = 0;
        if (ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), &units_typed[units], static_cast<DWORD>(room - units), &got,
                         nullptr) == 0) {
            return -1;
        }
        units += got;
        const auto kept = units_typed.begin() + static_cast<std::ptrdiff_t>(units);
        if (const auto end_mark = std::find(units_typed.begin(), kept, L'\x1a'); end_mark != kept) {
            typed.ended = true;
            units = static_cast<std::size_t>(end_mark - units_typed.begin());
        } else if (units > 0 && units_typed[units - 1] >= 0xD800 && units_typed[units - 1] <= 0xDBFF) {
            typed.carried_unit = static_cast<char16_t>(units_typed[--units]);
        }
    }
    return static_cast<long>(units);
}

// Typed at the console, words come as the console's wide characters and are
// kept as UTF-8, the same bytes as on every other platform; from a file or a
// pipe they stay byte for byte. UTF-8 bytes of what was typed, up to
// `count`; 0 at the end of the input, which Ctrl+Z marks as the C runtime
// takes it.
[[nodiscard]] long read_console_words(char* bytes, std::size_t count, typed_text_state& typed) noexcept
{
    // A UTF-16 unit never takes more than three bytes of UTF-8; a pair takes four.
    std::array<wchar_t, words_buffer::block_size / 3> units_typed{};
    const long units = read_console_units(units_typed, std::min(units_typed.size(), count / 3), typed);
    if (units < 0) {
        errno = EIO;
        return -1;
    }
    if (units == 0) {
        return 0;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, units_typed.data(), static_cast<int>(units), bytes,
                                         static_cast<int>(count), nullptr, nullptr);
    if (size <= 0) {
        errno = EILSEQ;
        return -1;
    }
    return size;
}

[[nodiscard]] bool from_console(typed_text_state& typed) noexcept
{
    if (typed.from == typed_text_state::source::unknown) {
        typed.from = is_console(GetStdHandle(STD_INPUT_HANDLE)) ? typed_text_state::source::console
                                                                 : typed_text_state::source::other;
    }
    return typed.from == typed_text_state::source::console;
}

bool words_waiting(typed_text_state& typed) noexcept
{
    // A whole line already typed at the console: its Enter is among the first
    // events waiting. A longer look costs more than the write it would spare.
    if (!from_console(typed)) {
        return false;
    }
    std::array<INPUT_RECORD, 128> events{};
    DWORD count = 0;
    if (PeekConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), events.data(), static_cast<DWORD>(events.size()), &count) == 0) {
        return false;
    }
    return std::any_of(events.begin(), events.begin() + count, [](const INPUT_RECORD& event) {
        return event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown != 0 &&
               event.Event.KeyEvent.uChar.UnicodeChar == L'\r';
    });
}

long read_standard_input(char* bytes, std::size_t count, typed_text_state& typed) noexcept
{
    if (from_console(typed)) {
        return read_console_words(bytes, count, typed);
    }
    return _read(0, bytes, static_cast<unsigned int>(std::min<std::size_t>(count, words_buffer::block_size)));
}

}  // namespace

bool errors_share_the_screen() noexcept
{
    // A process has one console at most.
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) && is_console(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace rubrica::platform

#else  // POSIX

#include "platform/job_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

// After a read or write that moved nothing: whether to try again, as for an
// interruption, or for a descriptor left non-blocking once it is ready.
[[nodiscard]] bool try_again(int descriptor, short ready_for) noexcept
{
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd stream{descriptor, ready_for, 0};
    return poll(&stream, 1, -1) >= 0 || errno == EINTR;
}

long write_standard_output(const char* bytes, std::size_t count) noexcept
{
    for (;;) {
        // A stop (Ctrl+Z at a word prompt) that came meanwhile, before the next read or write.
        carry_out_pending_stop();
        const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written >= 0 || !try_again(STDOUT_FILENO, POLLOUT)) {
            return written;
        }
    }
}

// One look with no wait, which costs far less than the sync and the
// screen's send that words already there spare.
bool words_waiting(typed_text_state& /*typed*/) noexcept
{
    // Words already typed, pasted or piped in are read without a wait: then
    // neither the records nor the screen need to go out first.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) == 1 && (input.revents & POLLIN) != 0;
}

long read_standard_input(char* bytes, std::size_t count, typed_text_state& /*typed*/) noexcept
{
    for (;;) {
        // A stop (Ctrl+Z at a word prompt) that came meanwhile, before the next read or write.
        carry_out_pending_stop();
        const ssize_t got = ::read(STDIN_FILENO, bytes, count);
        if (got >= 0 || !try_again(STDIN_FILENO, POLLIN)) {
            return got;
        }
    }
}

}  // namespace

bool errors_share_the_screen() noexcept
{
    struct stat output {};
    struct stat errors {};
    return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           fstat(STDERR_FILENO, &errors) == 0 && output.st_rdev == errors.st_rdev;
}

}  // namespace rubrica::platform

#endif
