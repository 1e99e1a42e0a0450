// The terminal session's primitives on Windows, over the console's own calls.

#include "platform/terminal_parts.hpp"

#include "platform/job_control.hpp"

#include <array>
#include <atomic>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace rubrica::platform {

namespace {

// What _getch makes of a key pressed: its character, or for a key with none
// (an arrow, a function key) the 0xE0 that starts its codes. A character
// outside ASCII is never an answer, so it stands as 0xFF. Empty for a key
// released, or one that only changes others, as Shift does.
[[nodiscard]] std::optional<unsigned char> key_of(const KEY_EVENT_RECORD& key) noexcept
{
    if (key.bKeyDown == 0) {
        return std::nullopt;
    }
    if (key.uChar.UnicodeChar != 0) {
        return key.uChar.UnicodeChar < 0x80 ? static_cast<unsigned char>(key.uChar.UnicodeChar) : 0xFF;
    }
    switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
        return std::nullopt;
    default:
        return 0xE0;
    }
}

// The first key among the first few events waiting, taken out of the queue
// with the events before it; empty when none is there. The C runtime's
// _kbhit would copy the whole queue each time.
[[nodiscard]] std::optional<unsigned char> take_waiting_key(HANDLE keyboard) noexcept
{
    std::array<INPUT_RECORD, 16> events{};
    DWORD count = 0;
    if (PeekConsoleInputW(keyboard, events.data(), static_cast<DWORD>(events.size()), &count) == 0) {
        return std::nullopt;
    }
    for (DWORD at = 0; at < count; ++at) {
        const INPUT_RECORD& event = events.at(at);
        if (event.EventType != KEY_EVENT) {
            continue;
        }
        if (const std::optional<unsigned char> key = key_of(event.Event.KeyEvent)) {
            DWORD taken = 0;
            return ReadConsoleInputW(keyboard, events.data(), at + 1, &taken) != 0 ? key : std::nullopt;
        }
    }
    return std::nullopt;
}

// Puts back the console's modes the run changed: at the end, or from the
// console handler's thread before a Ctrl+C ends the run. `context` is the
// terminal device.
void put_console_back(const void* context) noexcept;

}  // namespace

// The console's keyboard, whatever standard input is, and the modes to
// give back, at the end or from the handler of a Ctrl+C that ends the run.
struct terminal_device {
    HANDLE keyboard = INVALID_HANDLE_VALUE;
    std::atomic<DWORD> output_mode{0};
    std::atomic<bool> output_mode_changed{false};
    // The keyboard's mode before raw mode, while raw mode is on.
    std::atomic<DWORD> keyboard_mode{0};
    std::atomic<bool> keyboard_raw{false};
    ending_step console_put_back{put_console_back, this};
    step_before_ending console_put_back_on_ending{console_put_back};

    terminal_device() = default;
    terminal_device(const terminal_device&) = delete;
    terminal_device& operator=(const terminal_device&) = delete;
    terminal_device(terminal_device&&) = delete;
    terminal_device& operator=(terminal_device&&) = delete;
    ~terminal_device()
    {
        put_console_back(this);
        if (keyboard != INVALID_HANDLE_VALUE) {
            (void)CloseHandle(keyboard);
        }
    }
};

namespace {

void put_console_back(const void* context) noexcept
{
    const auto* device = static_cast<const terminal_device*>(context);
    if (device->keyboard_raw.load()) {
        (void)SetConsoleMode(device->keyboard, device->keyboard_mode.load());
    }
    if (device->output_mode_changed.load()) {
        (void)SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), device->output_mode.load());
    }
}

// The keyboard as _getch reads it, for as long as it lives: no echo, no
// line editing, and Ctrl+C a key like any other.
class raw_console_mode {
public:
    explicit raw_console_mode(terminal_device& device) noexcept : device_{device}
    {
        DWORD mode = 0;
        if (GetConsoleMode(device.keyboard, &mode) != 0) {
            device.keyboard_mode.store(mode);
            device.keyboard_raw.store(true);
            (void)SetConsoleMode(device.keyboard, 0);
        }
    }
    raw_console_mode(const raw_console_mode&) = delete;
    raw_console_mode& operator=(const raw_console_mode&) = delete;
    raw_console_mode(raw_console_mode&&) = delete;
    raw_console_mode& operator=(raw_console_mode&&) = delete;
    ~raw_console_mode()
    {
        if (device_.keyboard_raw.exchange(false)) {
            (void)SetConsoleMode(device_.keyboard, device_.keyboard_mode.load());
        }
    }

    // The next key, waited for; empty when the console fails.
    [[nodiscard]] std::optional<unsigned char> wait() const noexcept
    {
        INPUT_RECORD event{};
        DWORD got = 0;
        while (ReadConsoleInputW(device_.keyboard, &event, 1, &got) != 0) {
            if (got == 1 && event.EventType == KEY_EVENT) {
                if (const std::optional<unsigned char> key = key_of(event.Event.KeyEvent)) {
                    return key;
                }
            }
        }
        return std::nullopt;
    }

private:
    terminal_device& device_;
};

}  // namespace

void terminal_device_release::operator()(terminal_device* device) const noexcept
{
    std::default_delete<terminal_device>{}(device);
}


std::unique_ptr<terminal_device, terminal_device_release> open_terminal_device(std::error_code& /*failure*/)
{
    // The console's own key queue keeps a paste's keys and words in order.
    std::unique_ptr<terminal_device, terminal_device_release> device{new terminal_device};
    device->keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    return device;
}

terminal_session::clearing clearing_for(terminal_device* device) noexcept
{
    // A console window that is shown is cleared through the console's own
    // calls, as "cls" clears it, which every console honours: some (wine's)
    // take the setting for escape sequences and then print them as text.
    // A console with no window of its own, as a terminal's, gets the
    // clearing as text with the text that follows, in one write; an older
    // one that takes no escape sequences, through its calls too.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode) == 0) {
        return terminal_session::clearing::none;
    }
    if (const HWND window = GetConsoleWindow(); window != nullptr && IsWindowVisible(window) != 0) {
        return terminal_session::clearing::through_console;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        return terminal_session::clearing::as_text;
    }
    device->output_mode.store(mode);
    device->output_mode_changed.store(SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
    return device->output_mode_changed.load() ? terminal_session::clearing::as_text
                                              : terminal_session::clearing::through_console;
}

void clear_through_console() noexcept
{
    // As "cls" does, scrollback included.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(output, &screen) == 0) {
        return;
    }
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    const COORD home{0, 0};
    DWORD written = 0;
    (void)FillConsoleOutputCharacterW(output, L' ', cells, home, &written);
    (void)FillConsoleOutputAttribute(output, screen.wAttributes, cells, home, &written);
    (void)SetConsoleCursorPosition(output, home);
}

// The console's key queue holds keys and words apart from standard input.
bool keys_come_among_words(const terminal_device* /*device*/) noexcept
{
    return false;
}

// cppcheck-suppress constParameter ; the POSIX one changes the device
key_attempt take_typed_key(terminal_device& device) noexcept
{
    if (device.keyboard == INVALID_HANDLE_VALUE) {
        return {key_outcome::no_key, 0};
    }
    const std::optional<unsigned char> typed = take_waiting_key(device.keyboard);
    return typed ? key_attempt{key_outcome::key, *typed} : key_attempt{key_outcome::not_yet, 0};
}

key_attempt wait_for_key(terminal_device& device, const std::function<bool()>& before_the_wait)
{
    // The keys are taken one by one before the question shows, so that a
    // Ctrl+C typed at it is already a key.
    const raw_console_mode keys{device};
    if (!before_the_wait()) {
        return {key_outcome::no_key, 0};
    }
    const std::optional<unsigned char> key = keys.wait();
    return key ? key_attempt{key_outcome::key, *key} : key_attempt{key_outcome::no_key, 0};
}

void drop_typed_keys(terminal_device& device) noexcept
{
    if (device.keyboard != INVALID_HANDLE_VALUE) {
        (void)FlushConsoleInputBuffer(device.keyboard);
    }
}

bool window_closes_with_the_run() noexcept
{
    // A console started for this program alone, as a double click starts
    // one, lists it and nothing else; one a shell runs it from lists both.
    std::array<DWORD, 2> processes{};
    if (GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) != 1) {
        return false;
    }
    // And only where someone can press a key there: the console's window is
    // shown (a terminal's console has a hidden one, and a program started
    // with CREATE_NO_WINDOW none), and the run's input is that console, not
    // a file nobody types into.
    const HWND window = GetConsoleWindow();
    DWORD mode = 0;
    return window != nullptr && IsWindowVisible(window) != 0 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

const char* terminal_session::device_name() noexcept
{
    return "CONIN$";
}

}  // namespace rubrica::platform
