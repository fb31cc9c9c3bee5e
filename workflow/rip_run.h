// The one runner of a plan (planner.h): the files of each title and
// chapter range read in one pass, their conversions side by side, chapter
// groups, each file and side file put in place through the library's one
// free-name rule, --skip-existing's kept files, the short-rip warnings and
// the rip log. What happens is told to the caller's observer; the caller's
// run control stops, pauses and resumes this run, from any thread, and no
// other. Two runs on two discs may go side by side in one process.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "interface/engine.h"
#include "workflow/chapter_split.h"
#include "workflow/disc_session.h"
#include "workflow/planner.h"
#include "workflow/rip_plan.h"

namespace workflow {

// The --json summary's schema (docs/json.md); 2 added the log's facts and
// --skip-existing's list.
constexpr int kSummarySchema = 2;

enum class LineKind {
    Said,     // what was written, kept or made: a line for the person
    Step,     // the detail of a verbose run
    Warning,  // also in the summary's warnings
    Error,    // a failure of the run, with the library's result when one is involved
};

// What a run tells its host. Calls come from the run's thread and, for
// progress, from the conversions' workers.
class RunObserver : public PartProgress {
public:
    virtual void OnLine(LineKind kind, const std::string& text, uint32_t result = 0) = 0;
    // Part (0-based, in plan order) of the run begins: a file, or a chapter
    // group's first file, shown as file.
    virtual void OnPartStarted(uint32_t part, const std::string& file) { (void)part, (void)file; }
    // Progress of the whole run: the fraction of its expected work done
    // (passes weighed by the bytes they read, conversions by the seconds of
    // audio they encode at the format's speed, spread over the workers),
    // how many files are finished, the phase and the file to show.
    virtual void OnWhole(double fraction, uint32_t filesDone, bool converting, const std::string& file) {
        (void)fraction, (void)filesDone, (void)converting, (void)file;
    }
    // The time the run has left, from the rates its work has shown
    // (run_progress.h, EtaTracker), with each whole-run report that has one.
    virtual void OnTimeLeft(double seconds) { (void)seconds; }
    // A split's chapter group reports its part and percent (PartProgress).
    void ReportSpan(uint32_t part, uint32_t percent, bool converting, const std::string& file) override {
        (void)part, (void)percent, (void)converting, (void)file;
    }
    // A step of the run has ended: other output may follow the progress.
    virtual void OnStepEnded() {}
    // A file is in place under its final name; entry: its summary entry.
    virtual void OnFileWritten(const PlannedFile& file, const nlohmann::json& entry) { (void)file, (void)entry; }

protected:
    ~RunObserver() = default;
};

// What the host says of itself, for the log and the summary.
struct RunSettings {
    std::string program;               // "kestrin 0.1.0"
    std::vector<std::string> options;  // what was asked, as the log records it (the command line)
    bool sums = false;                 // each file's decoded audio summed for the summary (the log does anyway)
};

struct RunResult {
    enum class Status { Done, Failed, Stopped };
    Status status = Status::Done;
    uint32_t failure = 0;       // the library's or the converter's result of the step that failed
    bool wroteFiles = false;    // files are in place (before a stop: they are complete)
    nlohmann::json summary;     // the run's --json summary
};

// Runs plan on disc. The plan is checked again first (CheckPlan): a plan
// that no longer holds fails with its line and no sector read. folder: the
// run's private folder. shelf: what the run's earlier discs wrote, to
// which this one adds.
RunResult RunDiscPlan(const DiscSession& disc, RipPlan& plan, const RunSettings& settings,
                      const kestrin::PrivateFolder& folder, kestrin::RunControl& control, RunObserver& observer,
                      ShelfRun& shelf);

// The summary of a plan that is not run: what a dry run prints with --json.
nlohmann::json DryRunSummary(const RipPlan& plan);
// The lines of a dry run: "Would write FILE (title 1, whole title, stream
// 1 eng, 1:02, copy)" for each file, and where the log would go.
std::vector<std::string> DryRunLines(const RipPlan& plan);

// The summary of a disc that failed before its plan.
nlohmann::json FailedDiscSummary();

}  // namespace workflow
