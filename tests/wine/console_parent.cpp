// Starts a program on this console and waits for it, as a command prompt
// runs one, so that the console is shared by two processes; exits with the
// program's status. With RUBRICA_TEST_CONSOLE_KEYS set, its characters are
// put into the console's input as keys pressed, a Ctrl+letter for each
// control character, as a keyboard gives them: wine's console, reading a
// Unix terminal, turns some control characters into editing keys instead.
//
// With RUBRICA_TEST_NO_WINDOW set, the program gets a console of its own
// with no window instead. With RUBRICA_TEST_CONSOLE_DUMP set, the console's text as it stands when
// the program has ended, row by row, is written to that file in UTF-8.
//
// With RUBRICA_TEST_OWN_WINDOW set, the program is started as a double click
// starts one: on a console of its own with a window, which lists the program
// alone. The keys are then pressed at that window, as wine's window takes
// them from the keyboard (so a letter is always a small one); and once the
// file RUBRICA_TEST_CLOSE_WHEN names is there, the console's text is dumped
// and one more key is pressed. This program joins that console only then,
// once the program has told all it tells.
//
// Usage: console_parent PROGRAM [ARGUMENTS...]

#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The key that gives `character`: Enter for a CR, a letter's key for
// another control character (pressed with Ctrl), else the keyboard's own.
[[nodiscard]] WORD key_code_of(unsigned char character)
{
    if (character == '\r') {
        return VK_RETURN;
    }
    if (character < 0x20) {
        return static_cast<WORD>('@' + character);
    }
    return static_cast<WORD>(LOBYTE(VkKeyScanA(static_cast<CHAR>(character))));
}

// The key down and up of each character, as the console's own records.
void press_keys(const char* keys)
{
    std::vector<INPUT_RECORD> records;
    for (const char* key = keys; *key != '\0'; ++key) {
        const auto character = static_cast<unsigned char>(*key);
        KEY_EVENT_RECORD event{};
        event.wRepeatCount = 1;
        event.uChar.UnicodeChar = character;
        event.wVirtualKeyCode = key_code_of(character);
        if (character != '\r' && character < 0x20) {
            event.dwControlKeyState = LEFT_CTRL_PRESSED;
        }
        event.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(event.wVirtualKeyCode, MAPVK_VK_TO_VSC));
        for (const BOOL down : {TRUE, FALSE}) {
            event.bKeyDown = down;
            INPUT_RECORD record{};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent = event;
            records.push_back(record);
        }
    }
    DWORD written = 0;
    (void)WriteConsoleInputA(GetStdHandle(STD_INPUT_HANDLE), records.data(), static_cast<DWORD>(records.size()),
                             &written);
}

// A console window that is shown: wine's. Empty until there is one.
[[nodiscard]] HWND shown_console_window()
{
    HWND found = nullptr;
    (void)EnumWindows(
        [](HWND window, LPARAM found_there) -> BOOL {
            std::wstring name(64, L'\0');
            name.resize(static_cast<std::size_t>(GetClassNameW(window, name.data(), static_cast<int>(name.size()))));
            if (IsWindowVisible(window) != 0 && (name == L"WineConsoleClass" || name == L"ConsoleWindowClass")) {
                *reinterpret_cast<HWND*>(found_there) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Each character pressed and released at the window, as its key.
void press_keys_at(HWND window, const char* keys)
{
    for (const char* key = keys; *key != '\0'; ++key) {
        const WPARAM code = key_code_of(static_cast<unsigned char>(*key));
        const auto scan = static_cast<LPARAM>(MapVirtualKeyA(static_cast<UINT>(code), MAPVK_VK_TO_VSC));
        (void)PostMessageW(window, WM_KEYDOWN, code, 1 | (scan << 16));
        (void)PostMessageW(window, WM_KEYUP, code, 1 | (scan << 16) | (LPARAM{3} << 30));
    }
}

// Waits until `done` holds, or the program has ended.
template <typename Condition>
[[nodiscard]] bool while_it_runs(HANDLE program, Condition done)
{
    while (WaitForSingleObject(program, 50) == WAIT_TIMEOUT) {
        if (done()) {
            return true;
        }
    }
    return false;
}

// Every cell of the console's buffer, a line for each of its rows.
void dump_console(const char* path)
{
    const HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(output, &screen) == 0) {
        return;
    }
    std::string text;
    for (SHORT row = 0; row < screen.dwSize.Y; ++row) {
        std::vector<wchar_t> cells(static_cast<std::size_t>(screen.dwSize.X));
        DWORD read = 0;
        (void)ReadConsoleOutputCharacterW(output, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row},
                                          &read);
        std::string line(read * 4, '\0');
        const int length = WideCharToMultiByte(CP_UTF8, 0, cells.data(), static_cast<int>(read), line.data(),
                                               static_cast<int>(line.size()), nullptr, nullptr);
        line.resize(static_cast<std::size_t>(length > 0 ? length : 0));
        text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    (void)CloseHandle(output);
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    (void)WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    (void)CloseHandle(file);
}

// The keys pressed at the program's own window once it shows; then, once
// the file RUBRICA_TEST_CLOSE_WHEN names is there, the window's text dumped
// and the key that closes it pressed.
void press_keys_at_the_window(const PROCESS_INFORMATION& started, const char* keys, const char* dump)
{
    HWND window = nullptr;
    if (!while_it_runs(started.hProcess, [&window] { return (window = shown_console_window()) != nullptr; })) {
        return;
    }
    press_keys_at(window, keys);
    const char* const close_when = std::getenv("RUBRICA_TEST_CLOSE_WHEN");
    if (close_when == nullptr || !while_it_runs(started.hProcess, [close_when] {
            return GetFileAttributesA(close_when) != INVALID_FILE_ATTRIBUTES;
        })) {
        return;
    }
    (void)FreeConsole();
    if (dump != nullptr && AttachConsole(started.dwProcessId) != 0) {
        dump_console(dump);
        (void)FreeConsole();
    }
    press_keys_at(window, "x");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    std::string command;
    for (int at = 1; at < argc; ++at) {
        command += std::string{at > 1 ? " " : ""} + "\"" + argv[at] + "\"";
    }
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION started{};
    // RUBRICA_TEST_NO_WINDOW: started as a service or a scheduler starts one,
    // on a console of its own with no window; RUBRICA_TEST_OWN_WINDOW: as a
    // double click starts one, on a console of its own with a window.
    const bool own_window = std::getenv("RUBRICA_TEST_OWN_WINDOW") != nullptr;
    const DWORD how = std::getenv("RUBRICA_TEST_NO_WINDOW") != nullptr ? CREATE_NO_WINDOW
                      : own_window                                   ? CREATE_NEW_CONSOLE
                                                                     : 0;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, how, nullptr, nullptr, &start, &started) == 0) {
        return 127;
    }
    const char* const keys = std::getenv("RUBRICA_TEST_CONSOLE_KEYS");
    const char* const dump = std::getenv("RUBRICA_TEST_CONSOLE_DUMP");
    if (own_window) {
        press_keys_at_the_window(started, keys != nullptr ? keys : "", dump);
    } else if (keys != nullptr) {
        press_keys(keys);
    }
    (void)WaitForSingleObject(started.hProcess, INFINITE);
    if (dump != nullptr && !own_window) {
        dump_console(dump);
    }
    DWORD status = 1;
    (void)GetExitCodeProcess(started.hProcess, &status);
    (void)CloseHandle(started.hThread);
    (void)CloseHandle(started.hProcess);
    return static_cast<int>(status);
}
