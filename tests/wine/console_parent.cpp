// Starts a program on this console and waits for it, as a command prompt
// runs one, so that the console is shared by two processes; exits with the
// program's status.
//
// Usage: console_parent PROGRAM [ARGUMENTS...]

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &started) == 0) {
        return 127;
    }
    (void)WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 1;
    (void)GetExitCodeProcess(started.hProcess, &status);
    (void)CloseHandle(started.hThread);
    (void)CloseHandle(started.hProcess);
    return static_cast<int>(status);
}
