#include "platform/standard_streams.hpp"
#include "platform/standard_streams_parts.hpp"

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

}  // namespace

long write_standard_output(const char* bytes, std::size_t count) noexcept
{
    const auto size = static_cast<unsigned int>(std::min<std::size_t>(count, screen_buffer::block_size));
    return _write(1, bytes, size);
}

// UTF-16 units typed at the console into `units_typed`, up to `room`: none
// at the end, which Ctrl+Z marks. Half a pair at the end is kept for the read
// that brings the other half. -1 when the console fails.
namespace {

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

}  // namespace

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


bool screen_in_the_foreground() noexcept
{
    return false;
}

bool errors_share_the_screen() noexcept
{
    // A process has one console at most.
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) && is_console(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace rubrica::platform
