// Two runs of the workflow in one process, on two discs, as a person with
// two drives has them: each with its own controls and progress, so that a
// stop of one reaches it alone and the other finishes as it would alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interface/engine.h"
#include "tests/support/test_support.h"
#include "workflow/chapter_split.h"
#include "workflow/disc_session.h"
#include "workflow/track_options.h"

namespace {

using test_support::DiscFolder;
using test_support::TempFolder;
namespace fs = std::filesystem;

// A run's progress: stops its own run once it has seen some.
class StoppingProgress final : public workflow::PartProgress {
public:
    explicit StoppingProgress(kestrin::RunControl* stopAt) : stopAt_(stopAt) {}
    void ReportSpan(uint32_t, uint32_t percent, bool, const std::string&) override {
        reports_.fetch_add(1);
        if (stopAt_ && percent > 0) stopAt_->Stop();
    }
    int reports() const { return reports_.load(); }

private:
    kestrin::RunControl* stopAt_;
    std::atomic<int> reports_{0};
};

struct SplitRun {
    std::unique_ptr<workflow::DiscSession> disc;
    kestrin::PrivateFolder folder;
    kestrin::RunControl control;
    std::vector<workflow::AvHeaderBlock> headers;
    workflow::ChapterGroup group;
    workflow::ChapterGroupResult result;
    uint32_t code = ~0u;
};

// Title 1's chapters, stream 1, each into its own WAV file in folder.
void Prepare(SplitRun& run, const std::string& profile, const std::string& folder, workflow::PartProgress* progress) {
    std::string error;
    run.disc = workflow::DiscSession::Open(DiscFolder(profile), &error);
    ASSERT_TRUE(run.disc) << error;
    const workflow::TitleRecords& title = run.disc->Titles().at(0);
    const uint32_t chapters = static_cast<uint32_t>(title.chapters.size());
    run.group.disc = run.disc.get();
    run.group.folder = &run.folder;
    run.group.title = &title;
    run.group.stream = 1;
    run.group.first = 1;
    run.group.last = chapters;
    run.group.display = progress;
    run.group.control = &run.control;
    for (uint32_t c = 1; c <= chapters; ++c) {
        run.group.targets.push_back(folder + "/" + profile + "-" + std::to_string(c) + ".wav");
        run.headers.push_back(workflow::MakeAvHeader(title, 1, {}, 0, 0, c, chapters, "Chapter " + std::to_string(c)));
        run.group.chapterTitles.push_back("Chapter " + std::to_string(c));
    }
    for (workflow::AvHeaderBlock& header : run.headers) run.group.headers.push_back(header.header());
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

TEST(WorkflowJobControl, TwoRunsOnTwoDiscsEachStopOrFinishOnTheirOwn) {
    KESTRIN_REQUIRE_DISC("pal169");
    KESTRIN_REQUIRE_DISC("shortchap");
    if (!kestrin::ConverterAvailable()) GTEST_SKIP() << "no converter";
    TempFolder stoppedFolder, finishedFolder, aloneFolder;
    SplitRun stopped, finished, alone;
    StoppingProgress stopsItself(&stopped.control), runsOn(nullptr), quiet(nullptr);
    Prepare(stopped, "pal169", stoppedFolder.path(), &stopsItself);
    Prepare(finished, "shortchap", finishedFolder.path(), &runsOn);
    Prepare(alone, "shortchap", aloneFolder.path(), &quiet);
    ASSERT_FALSE(HasFatalFailure());

    std::thread first([&] { stopped.code = workflow::RunChapterGroup(stopped.group, false, &stopped.result); });
    std::thread second([&] { finished.code = workflow::RunChapterGroup(finished.group, false, &finished.result); });
    first.join();
    second.join();

    EXPECT_TRUE(kestrin::IsStopResult(stopped.code)) << std::hex << stopped.code;
    EXPECT_TRUE(FilesIn(stoppedFolder.path()).empty());
    EXPECT_FALSE(finished.control.StopRequested());
    ASSERT_EQ(finished.code, 0u) << std::hex << finished.code;
    EXPECT_GT(runsOn.reports(), 0);

    // The run beside the stopped one wrote what the same run alone writes.
    ASSERT_EQ(workflow::RunChapterGroup(alone.group, false, &alone.result), 0u);
    ASSERT_EQ(finished.group.targets.size(), alone.group.targets.size());
    for (size_t k = 0; k < alone.group.targets.size(); ++k) {
        SCOPED_TRACE(alone.group.targets[k]);
        EXPECT_EQ(test_support::ReadFile(finished.group.targets[k]), test_support::ReadFile(alone.group.targets[k]));
    }
    EXPECT_EQ(finished.result.starts, alone.result.starts);
}

}  // namespace
