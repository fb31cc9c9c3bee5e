#include "job_control.h"

#include <time.h>
#include <unistd.h>

#include "progress_display.h"

namespace cli {

namespace {

// Sent by the job's end to the signal thread only; blocked like the others
// so that it never reaches a handler.
constexpr int kWakeSignal = SIGUSR2;

sigset_t JobSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGTSTP, SIGCONT, kWakeSignal}) sigaddset(&set, signal);
    return set;
}

}  // namespace

void BlockJobSignals() {
    sigset_t set = JobSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

JobControl::JobControl(KESTRIN_DISC disc, ProgressDisplay* display)
    : disc_(disc), display_(display), thread_([this] { Run(); }) {}

JobControl::~JobControl() {
    quit_.store(true);
    pthread_kill(thread_.native_handle(), kWakeSignal);
    thread_.join();
}

void JobControl::Run() {
    const sigset_t set = JobSignals();
    const timespec poll{0, 100 * 1000 * 1000};
    while (!quit_.load()) {
        // Only a stop that has to be repeated needs a timeout.
        const int signal =
            stopRequested_.load() ? sigtimedwait(&set, nullptr, &poll) : sigwaitinfo(&set, nullptr);
        if (signal < 0) {
            // A stop that lands before the extraction has started, or
            // between two chapter files, is overwritten by the next rip's
            // start; asking again until the job ends makes it stick.
            if (stopRequested_.load()) Kestrin_Stop(disc_);
            continue;
        }
        switch (signal) {
            case SIGINT:
            case SIGTERM:
                if (!stopRequested_.load()) {
                    stopSignal_.store(signal);
                    stopRequested_.store(true);
                    if (display_) display_->SetState("stopping", true);
                }
                Kestrin_Stop(disc_);
                break;
            case SIGTSTP:
                Kestrin_Pause(disc_);
                if (display_) {
                    display_->SetState("paused");
                    display_->Break();
                }
                // With SIGTSTP blocked the default stop never happens; the
                // shell expects a stopped job, so stop the process ourselves.
                kill(getpid(), SIGSTOP);
                break;
            case SIGCONT:
                // A stop that came while the process was held is taken
                // first (lower signal number); the rip stays stopped.
                if (stopRequested_.load()) break;
                Kestrin_ReStart(disc_);
                if (display_) display_->SetState("resuming");
                break;
            default:
                break;
        }
    }
}

}  // namespace cli
