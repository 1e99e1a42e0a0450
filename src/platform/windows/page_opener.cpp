#include "platform/page_opener.hpp"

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
