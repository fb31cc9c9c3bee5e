// Ctrl-C, Ctrl-Z and fg for a running rip. SIGINT and SIGTERM stop it
// (Kestrin_Stop), SIGTSTP pauses it (Kestrin_Pause) and then stops the
// process so the shell shows it stopped, SIGCONT lets it go on
// (Kestrin_ReStart). The signals are blocked in every thread and taken by
// one thread of this object with sigwaitinfo, so no handler runs at all.
// The end of the job wakes that thread at once, so that a rip's wall time
// is the work's.
#pragma once

#include <kestrin/kestrin.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace cli {

class ProgressDisplay;

// Blocks the job-control signals in the calling thread and in every thread
// made after it. Call from main before any thread exists.
void BlockJobSignals();

class JobControl {
public:
    JobControl(KESTRIN_DISC disc, ProgressDisplay* display);
    ~JobControl();
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    bool StopRequested() const { return stopRequested_.load(); }
    // The signal that stopped the job (SIGINT or SIGTERM), 0 when none did.
    int StopSignal() const { return stopSignal_.load(); }

private:
    void Run();

    KESTRIN_DISC disc_;
    ProgressDisplay* display_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> stopSignal_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace cli
