// A host in the process, on the rip workflow (workflow/) over the engine
// (interface/engine.h): it makes a plan from a rip request, edits it as a
// person would (one file dropped, one renamed), runs it with an observer
// of its own, then plans the disc again into a second folder and stops
// that run halfway through its run control.
//
//   host_example DISC OUTPUT_FOLDER
//
// Exit 0 when the edited plan came out as edited and the stopped run left
// no partial file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/engine.h"
#include "workflow/disc_session.h"
#include "workflow/planner.h"
#include "workflow/request.h"
#include "workflow/rip_run.h"

namespace {

namespace fs = std::filesystem;

// Prints the run's lines and each quarter of its progress; stops the run
// once stopAt of its work is done.
class Reporter final : public workflow::RunObserver {
public:
    Reporter(kestrin::RunControl& control, double stopAt) : control_(control), stopAt_(stopAt) {}
    void OnLine(workflow::LineKind kind, const std::string& text, uint32_t) override {
        std::printf("%s%s\n", kind == workflow::LineKind::Warning ? "warning: "
                              : kind == workflow::LineKind::Error ? "error: "
                                                                  : "",
                    text.c_str());
    }
    void OnWhole(double fraction, uint32_t, bool, const std::string&) override {
        const int quarter = static_cast<int>(fraction * 4);
        if (quarter > shown_) std::printf("%d%%\n", (shown_ = quarter) * 25);
        if (fraction >= stopAt_) control_.Stop();
    }

private:
    kestrin::RunControl& control_;
    const double stopAt_;
    int shown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DISC OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // What a page or a script would send: every stream of the main title.
    workflow::RipRequest request;
    request.discs = {argv[1]};
    request.streams = workflow::RipRequest::Streams::All;
    request.output = (fs::path(argv[2]) / "edited" / "t{title}-a{audio}.flac").string();
    std::printf("request: %s\n", workflow::RequestToJson(request).c_str());

    std::string error;
    const std::unique_ptr<workflow::DiscSession> disc = workflow::DiscSession::Open(argv[1], &error);
    if (!disc) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    const kestrin::PrivateFolder folder;
    workflow::ShelfRun shelf;
    workflow::RipPlan plan;
    workflow::PlanRefusal refusal;
    if (!workflow::PlanDisc(*disc, request, folder, shelf, &plan, &refusal))
        return std::fprintf(stderr, "%s\n", refusal.message.c_str()), 1;
    if (plan.files.size() < 3) return std::fprintf(stderr, "the example wants three streams\n"), 1;

    // The person's edits: the second file goes, the first gets a name of
    // its own.
    const std::string dropped = plan.files[1].destination, renamed = plan.files[0].destination;
    const std::string chosen = (fs::path(argv[2]) / "edited" / "first.flac").string();
    workflow::DropFile(&plan, 1);
    plan.files[0].destination = chosen;
    std::vector<std::string> expected;
    for (const workflow::PlannedFile& file : plan.files) expected.push_back(file.destination);

    int failures = 0;
    {
        kestrin::RunControl control;
        Reporter reporter(control, 2.0);
        const workflow::RunResult result =
            workflow::RunDiscPlan(*disc, plan, {"host_example", {}, false}, folder, control, reporter, shelf);
        if (result.status != workflow::RunResult::Status::Done) ++failures;
    }
    for (const std::string& file : expected)
        if (!fs::is_regular_file(file)) {
            std::printf("%s: missing\n", file.c_str());
            ++failures;
        }
    // The run went as edited: nothing under the dropped or the old name.
    for (const std::string& gone : {dropped, renamed})
        if (fs::exists(gone)) {
            std::printf("%s: written, though the edit took it out\n", gone.c_str());
            ++failures;
        }

    // A second run, stopped halfway: what it leaves is complete or absent.
    request.output = (fs::path(argv[2]) / "stopped" / "t{title}-a{audio}.flac").string();
    if (!workflow::PlanDisc(*disc, request, folder, shelf, &plan, &refusal))
        return std::fprintf(stderr, "%s\n", refusal.message.c_str()), 1;
    kestrin::RunControl control;
    Reporter reporter(control, 0.5);
    const workflow::RunResult stopped =
        workflow::RunDiscPlan(*disc, plan, {"host_example", {}, false}, folder, control, reporter, shelf);
    const bool stoppedAsAsked = stopped.status == workflow::RunResult::Status::Stopped;
    size_t left = 0;
    for (const workflow::PlannedFile& file : plan.files) left += fs::exists(file.destination) ? 1 : 0;
    std::printf("stopped run: %s, %zu of %zu files complete, %zu listed as written\n",
                stoppedAsAsked ? "stopped" : "not stopped", left, plan.files.size(), stopped.summary["files"].size());
    if (!stoppedAsAsked || left != stopped.summary["files"].size() || left == plan.files.size()) ++failures;
    // Nothing else is left in the folder: no staged or partial file.
    size_t inFolder = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(argv[2]) / "stopped", ec)) inFolder += entry.exists() ? 1 : 0;
    if (inFolder != left) {
        std::printf("the stopped run left %zu files for %zu complete ones\n", inFolder, left);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
