#include "platform/page_opener.hpp"

#if defined(_WIN32)

#include <array>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace rubrica::platform {

bool open_page(const char* path)
{
    // The shell's "open" for the file's type, as a double click in Explorer:
    // the associated browser shows it, and the file itself is never run.
    std::array<wchar_t, MAX_PATH> relative{};
    std::array<wchar_t, 32768> full{};
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, relative.data(), static_cast<int>(relative.size())) == 0 ||
        GetFullPathNameW(relative.data(), static_cast<DWORD>(full.size()), full.data(), nullptr) == 0) {
        return false;
    }
    // Some file types' handlers are COM objects that want this thread set up.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", full.data(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // Anything above 32 is success.
    return result > 32;
}

}  // namespace rubrica::platform

#else  // POSIX

#include <array>
#include <cerrno>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

// Not every unistd.h declares it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace rubrica::platform {

namespace {

#if defined(__APPLE__)
constexpr const char* page_opener = "open";
#else
constexpr const char* page_opener = "xdg-open";
#endif

}  // namespace

bool open_page(const char* path)
{
    std::string opener_name{page_opener};
    std::string page{path};
    std::array<char*, 3> arguments{opener_name.data(), page.data(), nullptr};
    pid_t opener = 0;
    if (posix_spawnp(&opener, page_opener, nullptr, nullptr, arguments.data(), environ) != 0) {
        return false;
    }
    // Wait: a terminal browser may take over the terminal.
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(opener, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == opener && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace rubrica::platform

#endif
