// A stand-in for the game under Wine: opens FILE as a running game holds its archive (reading,
// others may only read too), or with "lock" takes an exclusive LockFileEx lock of the whole file
// as another apply would, prints "held" and waits until it is killed.
//
//   hold_open.exe FILE [lock]
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const bool lock = argc > 2 && std::wcscmp(argv[2], L"lock") == 0;
    const DWORD share =
        lock ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    HANDLE file =
        CreateFileW(argv[1], lock ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share, nullptr,
                    lock ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    OVERLAPPED whole{};
    if (lock && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return 1;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
