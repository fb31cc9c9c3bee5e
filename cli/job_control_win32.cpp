// Ctrl-C and Ctrl-Break for a running rip on a Windows console: the console
// calls its control handler on a thread of its own, which marks the stop;
// the job's thread asks for it (Kestrin_Stop). There is no pause from the
// console.
#include <windows.h>

#include "job_control.h"
#include "progress_display.h"

namespace cli {

namespace {

std::atomic<bool> g_stopAsked{false};
std::atomic<bool> g_jobRunning{false};

// A closed console ends the process when the handler returns (Windows waits
// about five seconds for it): the handler waits for the stopped rip to clean
// up first.
constexpr int kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // Handled: the process stays alive until the rip has ended and removed
    // what it wrote.
    g_stopAsked.store(true);
    for (int waited = 0; event == CTRL_CLOSE_EVENT && g_jobRunning.load() && waited < kCloseWaitMs; waited += 50)
        ::Sleep(50);
    return TRUE;
}

}  // namespace

void BlockJobSignals() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // The progress bar clears the rest of its line with an escape sequence,
    // which a console shows as text unless asked to interpret it.
    HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode))
        ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

JobControl::JobControl(KESTRIN_DISC disc, ProgressDisplay* display)
    : disc_(disc), display_(display), thread_([this] { Run(); }) {
    g_jobRunning.store(true);
}

JobControl::~JobControl() {
    quit_.store(true);
    thread_.join();
    g_jobRunning.store(false);
}

void JobControl::Run() {
    while (!quit_.load()) {
        if (g_stopAsked.load()) {
            if (!stopRequested_.exchange(true) && display_) display_->SetState("stopping", true);
            // A stop that lands before the extraction has started, or
            // between two chapter files, is overwritten by the next rip's
            // start; asking again until the job ends makes it stick.
            Kestrin_Stop(disc_);
        }
        ::Sleep(100);
    }
}

}  // namespace cli
