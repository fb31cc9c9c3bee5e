#include "job_control.h"

#include "progress_display.h"

namespace cli {

namespace {

// How often a stop is asked again once one has come.
constexpr int kStopRepeatMs = 100;

}  // namespace

JobControl::JobControl(kestrin::Disc& disc, ProgressDisplay* display)
    : disc_(disc), display_(display), thread_([this] { Run(); }) {}

JobControl::~JobControl() {
    quit_.store(true);
    requests_.Wake();
    thread_.join();
}

void JobControl::Reach(ControlTarget* target) {
    std::lock_guard<std::mutex> lock(targetMutex_);
    target_ = target;
    if (target_ && stopRequested_.load()) target_->Stop();
}

template <typename Request>
void JobControl::Tell(Request request) {
    std::lock_guard<std::mutex> lock(targetMutex_);
    if (target_) request(*target_);
}

void JobControl::Run() {
    while (!quit_.load()) {
        int signal = 0;
        // Only a stop that has to be repeated needs a timeout.
        switch (requests_.Wait(stopRequested_.load() ? kStopRepeatMs : -1, &signal)) {
            case platform::ConsoleRequest::None:
                // A stop that lands before the extraction has started, or
                // between two chapter files, is overwritten by the next rip's
                // start; asking again until the job ends makes it stick.
                if (stopRequested_.load() && !quit_.load()) disc_.Stop();
                break;
            case platform::ConsoleRequest::Stop:
                if (!stopRequested_.load()) {
                    stopSignal_.store(signal);
                    stopRequested_.store(true);
                    if (display_) display_->SetState("stopping", true);
                }
                disc_.Stop();
                Tell([](ControlTarget& target) { target.Stop(); });
                break;
            case platform::ConsoleRequest::Pause:
                disc_.Pause();
                Tell([](ControlTarget& target) { target.Pause(); });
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
                disc_.Restart();
                Tell([](ControlTarget& target) { target.Restart(); });
                if (display_) display_->SetState("resuming");
                break;
        }
    }
}

}  // namespace cli
