// The terminal-size query of the progress bar, for a Windows console.
#pragma once

#include <io.h>
#include <windows.h>

struct winsize {
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};

#define TIOCGWINSZ 0x5413

// Answers only TIOCGWINSZ. It returns -1 and leaves *size untouched when fd is not a console, for
// example when output is redirected to a file.
inline int ioctl(int fd, unsigned long request, winsize* size) {
    if (request != TIOCGWINSZ) return -1;
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) return -1;
    // The window's edges are inclusive, hence the + 1: Left 0 and Right 119 give 120 columns.
    size->ws_col = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
    size->ws_row = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
    size->ws_xpixel = size->ws_ypixel = 0;
    return 0;
}
