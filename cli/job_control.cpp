#include "job_control.h"

#include <time.h>
#include <unistd.h>

#include "progress_display.h"

namespace cli {

namespace {

sigset_t JobSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGTSTP, SIGCONT}) sigaddset(&set, signal);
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
    thread_.join();
}

void JobControl::Run() {
    const sigset_t set = JobSignals();
    const timespec poll{0, 100 * 1000 * 1000};
    while (!quit_.load()) {
        const int signal = sigtimedwait(&set, nullptr, &poll);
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
                if (!stopRequested_.exchange(true) && display_) display_->SetState("stopping", true);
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
                Kestrin_ReStart(disc_);
                if (display_) display_->SetState("resuming");
                break;
            default:
                break;
        }
    }
}

}  // namespace cli
