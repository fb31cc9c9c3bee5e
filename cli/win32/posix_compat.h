// The few POSIX calls the command makes, for the Windows build (given to
// every source of the command with -include).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifdef __cplusplus
extern "C++" {
#include <random>

// Replaces the trailing XXXXXX of pattern and creates that folder.
inline char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = length - 6; i < length; ++i) pattern[i] = kLetters[entropy() % (sizeof kLetters - 1)];
        if (::CreateDirectoryA(pattern, nullptr)) return pattern;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
}
#endif
