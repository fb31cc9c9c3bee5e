// Two runs of the workflow in one process, on two discs, as a person with
// two drives has them: each with its own controls and progress, so that a
// stop of one reaches it alone and the other finishes as it would alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interface/engine.h"
#include "tests/support/test_support.h"
#include "workflow/disc_session.h"
#include "workflow/planner.h"
#include "workflow/request.h"
#include "workflow/rip_run.h"

namespace {

using test_support::DiscFolder;
using test_support::TempFolder;
namespace fs = std::filesystem;

// A run's observer: stops its own run once it has seen progress, and
// keeps the run's failures.
class Observer final : public workflow::RunObserver {
public:
    explicit Observer(kestrin::RunControl* stopAt) : stopAt_(stopAt) {}
    void OnLine(workflow::LineKind kind, const std::string& text, uint32_t) override {
        if (kind == workflow::LineKind::Error) errors += text + "\n";
    }
    void OnWhole(double fraction, uint32_t, bool, const std::string&) override { Seen(fraction > 0 && !stopOnFile); }
    void OnFileWritten(const workflow::PlannedFile&, const nlohmann::json&) override {
        if (stopOnFile && stopAt_) stopAt_->Stop();
    }
    bool stopOnFile = false;  // stop once the first file is in place, not at the first progress
    void ReportSpan(uint32_t, uint32_t percent, bool, const std::string&) override { Seen(percent > 0 && !stopOnFile); }
    int reports() const { return reports_.load(); }
    std::string errors;

private:
    void Seen(bool some) {
        reports_.fetch_add(1);
        if (stopAt_ && some) stopAt_->Stop();
    }
    kestrin::RunControl* stopAt_;
    std::atomic<int> reports_{0};
};

// A disc, its plan of request into folder, and the run's own control.
struct DiscRun {
    std::unique_ptr<workflow::DiscSession> disc;
    kestrin::PrivateFolder folder;
    kestrin::RunControl control;
    workflow::ShelfRun shelf;
    workflow::RipPlan plan;
    workflow::RunResult result;
};

void Plan(DiscRun& run, const std::string& profile, workflow::RipRequest request, const std::string& output) {
    std::string error;
    run.disc = workflow::DiscSession::Open(DiscFolder(profile), &error);
    ASSERT_TRUE(run.disc) << error;
    request.output = output;
    workflow::PlanRefusal refusal;
    ASSERT_TRUE(workflow::PlanDisc(*run.disc, request, run.folder, run.shelf, &run.plan, &refusal)) << refusal.message;
}

void Go(DiscRun& run, Observer& observer) {
    run.result = workflow::RunDiscPlan(*run.disc, run.plan, {"test", {}, false}, run.folder, run.control, observer,
                                       run.shelf);
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WorkflowRuns, TwoRunsOnTwoDiscsEachStopOrFinishOnTheirOwn) {
    KESTRIN_REQUIRE_DISC("pal169");
    KESTRIN_REQUIRE_DISC("shortchap");
    if (!kestrin::ConverterAvailable()) GTEST_SKIP() << "no converter";
    TempFolder stoppedFolder, finishedFolder, aloneFolder;
    workflow::RipRequest split;
    split.shape = workflow::RipRequest::Shape::FilePerChapter;
    workflow::RipRequest every;
    every.streams = workflow::RipRequest::Streams::All;
    DiscRun stopped, finished, alone;
    Plan(stopped, "pal169", split, stoppedFolder / "t{title}.wav");
    Plan(finished, "shortchap", every, finishedFolder / "t{title}-a{audio}.flac");
    Plan(alone, "shortchap", every, aloneFolder / "t{title}-a{audio}.flac");
    ASSERT_FALSE(HasFatalFailure());
    Observer stopsItself(&stopped.control), runsOn(nullptr), quiet(nullptr);

    std::thread first([&] { Go(stopped, stopsItself); });
    std::thread second([&] { Go(finished, runsOn); });
    first.join();
    second.join();

    EXPECT_EQ(stopped.result.status, workflow::RunResult::Status::Stopped);
    EXPECT_TRUE(FilesIn(stoppedFolder.path()).empty());
    EXPECT_FALSE(finished.control.StopRequested());
    ASSERT_EQ(finished.result.status, workflow::RunResult::Status::Done) << runsOn.errors;
    EXPECT_GT(runsOn.reports(), 0);

    // The run beside the stopped one wrote what the same run alone writes.
    Go(alone, quiet);
    ASSERT_EQ(alone.result.status, workflow::RunResult::Status::Done) << quiet.errors;
    ASSERT_EQ(finished.plan.files.size(), alone.plan.files.size());
    for (size_t k = 0; k < alone.plan.files.size(); ++k) {
        SCOPED_TRACE(alone.plan.files[k].destination);
        EXPECT_EQ(test_support::ReadFile(finished.plan.files[k].destination),
                  test_support::ReadFile(alone.plan.files[k].destination));
    }
}

// Every plan goes through the one runner: each stream ripped in a plan of
// its own comes out as the same stream ripped with all the others in one
// pass, for a whole title and for a chapter range (a chapter group of one
// file, with its marks).
TEST(WorkflowRuns, APlanOfOneFileWritesWhatAPlanOfManyWrites) {
    KESTRIN_REQUIRE_DISC("pal169");
    if (!kestrin::ConverterAvailable()) GTEST_SKIP() << "no converter";
    struct Case {
        const char* name;
        uint32_t first, last;
        const char* extension;
    };
    for (const Case& c : {Case{"whole title", 0, 0, "flac"}, Case{"chapters 2-3", 2, 3, "flac"},
                          Case{"chapter 2 as WAV", 2, 2, "wav"}}) {
        SCOPED_TRACE(c.name);
        TempFolder together, apart;
        workflow::RipRequest request;
        request.firstChapter = c.first;
        request.lastChapter = c.last;
        request.streams = workflow::RipRequest::Streams::All;
        DiscRun all;
        Plan(all, "pal169", request, together / (std::string("a{audio}.") + c.extension));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(all.plan.files.size(), 1u);
        Observer observer(nullptr);
        Go(all, observer);
        ASSERT_EQ(all.result.status, workflow::RunResult::Status::Done) << observer.errors;
        for (const workflow::PlannedFile& file : all.plan.files) {
            request.streams = workflow::RipRequest::Streams::Numbers;
            request.streamNumbers = {file.stream};
            DiscRun one;
            Plan(one, "pal169", request, apart / (std::string("a{audio}.") + c.extension));
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(one.plan.files.size(), 1u);
            Observer alone(nullptr);
            Go(one, alone);
            ASSERT_EQ(one.result.status, workflow::RunResult::Status::Done) << alone.errors;
            EXPECT_EQ(test_support::ReadFile(one.plan.files[0].destination), test_support::ReadFile(file.destination))
                << "stream " << file.stream;
        }
    }
}

// A disc renamed by a person (a generic label) names its folder and its
// album under the new name; a request without one keeps the disc's own.
TEST(WorkflowPlans, ADiscsGivenNameIsItsFolderAndAlbum) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    for (const std::string name : {"", "Live 1999"}) {
        SCOPED_TRACE(name);
        workflow::RipRequest request;
        request.discName = name;
        DiscRun run;
        Plan(run, "pal169", request, temp / "{disc}/t{title}.flac");
        ASSERT_FALSE(HasFatalFailure());
        const std::string expected = name.empty() ? "pal169" : name;
        EXPECT_EQ(run.plan.files.at(0).destination, temp / (expected + "/t01.flac"));
        EXPECT_EQ(workflow::DryRunSummary(run.plan)["files"][0]["tags"]["album"], expected);
    }
}

// A stop keeps what was finished before it: every file the stopped run
// lists as written is there, whole (what the run that was not stopped
// writes), and nothing else is left.
TEST(WorkflowRuns, AStopKeepsTheFilesFinishedBeforeIt) {
    KESTRIN_REQUIRE_DISC("pal169");
    if (!kestrin::ConverterAvailable()) GTEST_SKIP() << "no converter";
    TempFolder stoppedFolder, wholeFolder;
    workflow::RipRequest request;
    request.streams = workflow::RipRequest::Streams::All;
    request.workers = 4;
    DiscRun stopped, whole;
    Plan(stopped, "pal169", request, stoppedFolder / "a{audio}.flac");
    Plan(whole, "pal169", request, wholeFolder / "a{audio}.flac");
    ASSERT_FALSE(HasFatalFailure());
    Observer stopper(&stopped.control), quiet(nullptr);
    stopper.stopOnFile = true;
    Go(stopped, stopper);
    Go(whole, quiet);
    ASSERT_EQ(whole.result.status, workflow::RunResult::Status::Done) << quiet.errors;
    const nlohmann::json& written = stopped.result.summary["files"];
    ASSERT_GE(written.size(), 1u) << stopper.errors;
    if (written.size() < stopped.plan.files.size())
        EXPECT_EQ(stopped.result.status, workflow::RunResult::Status::Stopped);
    std::vector<std::string> listed;
    for (const nlohmann::json& entry : written) {
        const std::string path = entry["file"];
        listed.push_back(fs::path(path).filename().string());
        EXPECT_EQ(test_support::ReadFile(path), test_support::ReadFile(wholeFolder / fs::path(path).filename().string()))
            << path;
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(FilesIn(stoppedFolder.path()), listed);
}

}  // namespace
