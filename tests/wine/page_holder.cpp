// A Windows program that holds a file open as a viewer or an indexer may:
// for reading, sharing reading and writing with others but not deleting.
// It says "held" once it holds the file, and lets go when the file named
// second is gone (a minute at most).
//
// Usage: page_holder FILE RELEASE-MARK

#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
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
