// Ctrl-C, Ctrl-Z and fg for a running rip. A stop (Ctrl-C, SIGTERM; on
// Windows also Ctrl-Break and a closed console) is the run control's Stop;
// a pause (Ctrl-Z) is its Pause and then the process stops so that the
// shell shows it stopped; going on (fg, bg) is its Resume. One thread of this object takes the requests
// (platform::ConsoleRequests), so no signal handler runs at all. The end of
// the job wakes that thread at once, so that a rip's wall time is the
// work's.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "interface/engine.h"
#include "platform/platform.h"

namespace cli {

class ProgressDisplay;

// Readies the process for the requests (platform::PrepareConsoleRequests).
// Call from main before any thread exists.
inline void BlockJobSignals() { platform::PrepareConsoleRequests(); }

class JobControl {
public:
    // run: the control of the run the requests reach; display: where the
    // run's state shows (may be null).
    JobControl(kestrin::RunControl& run, ProgressDisplay* display);
    ~JobControl();
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    bool StopRequested() const { return stopRequested_.load(); }
    // The signal that stopped the job (SIGINT, SIGTERM; see
    // platform::ConsoleRequests::Wait for Windows), 0 when none did.
    int StopSignal() const { return stopSignal_.load(); }

private:
    void Run();

    kestrin::RunControl& run_;
    ProgressDisplay* display_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> stopSignal_{0};
    std::atomic<bool> quit_{false};
    platform::ConsoleRequests requests_;
    std::thread thread_;
};

}  // namespace cli
