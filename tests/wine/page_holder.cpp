// A Windows program that holds a file open as a viewer or an indexer may:
// for reading, sharing reading and writing with others but not deleting;
// or, as an editor may, for reading and writing, sharing reading only
// ("read") or nothing ("none"). It says "held" once it holds the file, and
// lets go when the file named second is gone (a minute at most).
//
// Usage: page_holder FILE RELEASE-MARK [read | none]

#include <cstdio>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        return 2;
    }
    DWORD access = GENERIC_READ;
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (argc == 4) {
        access = GENERIC_READ | GENERIC_WRITE;
        sharing = std::strcmp(argv[3], "read") == 0 ? FILE_SHARE_READ : 0;
    }
    const HANDLE held = CreateFileA(argv[1], access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    std::puts("held");
    (void)std::fflush(stdout);
    for (int waited = 0; waited < 600 && GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES; ++waited) {
        Sleep(100);
    }
    (void)CloseHandle(held);
    return 0;
}
