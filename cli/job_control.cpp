#include "job_control.h"

#include "progress_display.h"

namespace cli {

JobControl::JobControl(kestrin::RunControl& run, ProgressDisplay* display)
    : run_(run), display_(display), thread_([this] { Run(); }) {}

JobControl::~JobControl() {
    quit_.store(true);
    requests_.Wake();
    thread_.join();
}

void JobControl::Run() {
    while (!quit_.load()) {
        int signal = 0;
        // The run's control keeps a stop for every rip of the run that is
        // yet to start, so it is asked once.
        switch (requests_.Wait(-1, &signal)) {
            case platform::ConsoleRequest::None:
                break;
            case platform::ConsoleRequest::Stop:
                if (!stopRequested_.load()) {
                    stopSignal_.store(signal);
                    stopRequested_.store(true);
                    if (display_) display_->SetState("stopping", true);
                }
                run_.Stop();
                break;
            case platform::ConsoleRequest::Pause:
                run_.Pause();
                if (display_) {
                    display_->SetState("paused");
                    display_->Break();
                }
                platform::ConsoleRequests::HoldAsShellJob();
                break;
            case platform::ConsoleRequest::Resume:
                // A stop that came while the process was held is taken
                // first; the rip stays stopped.
                if (stopRequested_.load()) break;
                run_.Resume();
                if (display_) display_->SetState("resuming");
                break;
        }
    }
}

}  // namespace cli
