// The free-space query of the command's preflight, for Windows.
#pragma once

#include <sys/stat.h>
#include <windows.h>

#include <string>

struct statvfs {
    unsigned long long f_bavail;  // bytes free for this user, in units of f_frsize
    unsigned long f_frsize;
};

inline int statvfs(const char* path, struct statvfs* info) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(path, &available, nullptr, nullptr)) return -1;
    info->f_bavail = available.QuadPart;
    info->f_frsize = 1;
    return 0;
}

// std::filesystem::path::c_str() is a wide string on Windows.
inline std::string NarrowPath(const wchar_t* path) {
    const int size = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, path, -1, narrow.data(), size, nullptr, nullptr);
    return narrow.c_str();
}
inline int statvfs(const wchar_t* path, struct statvfs* info) { return statvfs(NarrowPath(path).c_str(), info); }
inline int stat(const wchar_t* path, struct stat* info) { return stat(NarrowPath(path).c_str(), info); }
