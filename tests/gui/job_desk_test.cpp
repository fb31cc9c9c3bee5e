// The job desk on a sample disc: a request run from the page writes what
// `kestrin rip` writes for the same request, byte for byte; bad requests
// and paths outside the gate are refused before a disc is opened; a stop
// mid-run leaves no partial file, a pause and a resume finish; the log a
// job wrote verifies. Also the new endpoints behind the server's rules.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "gui/events.h"
#include "gui/job_desk.h"
#include "gui/server.h"
#include "tests/cli/command_runner.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every regular file below folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
    // The paths are relative so that two output folders can be compared, and the map keeps them
    // sorted, so the order in which the file system lists them does not matter.
    std::map<std::string, std::string> files;
    // A folder that was never made counts as empty; the iterator below would throw on it.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = test_support::ReadFile(entry.path().string());
    return files;
}

// The events the desk published, for the test to look through.
class Recorder : public gui::EventSink {
public:
    // Jobs run in the background while the test reads the events, so every access to the list
    // takes the mutex.
    void Publish(const std::string& type, const json& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(type, "job");
        events_.push_back(data);
    }
    // Returns a copy made under the lock, so the caller can go through it while more events
    // arrive.
    std::vector<json> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Keeps the order of publishing. Each event must have an id, as looking up a missing key in a
    // const json object is undefined.
    std::vector<json> Of(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<json> out;
        for (const json& event : events_)
            if (event["id"] == id) out.push_back(event);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<json> events_;
};

class JobDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRIN_REQUIRE_DISC("pal169");
        // Options is virtual and is called here, not in the constructor, where the override of a
        // derived fixture would not yet take effect.
        desk_ = std::make_unique<gui::WorkflowJobs>(Options());
        desk_->SetEvents(&events_);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp ended early, and then there may be no desk to
        // close.
        if (desk_) desk_->Close();
    }
    virtual gui::DeskOptions Options() {
        gui::DeskOptions options;
        options.program = "kestrin test";
        return options;
    }

    // Only the exact strings in allowed_ pass, so a new folder below root_ is not in the set
    // itself. The set is looked at on each call, so a test can add a disc after the desk is made.
    gui::PathGate Gate() {
        return [this](const std::string& path) { return allowed_.count(path) > 0; };
    }
    // The slash at the end makes the output a folder. Without a run member the request is only a
    // preview; tests that want a job add it.
    json Request(const fs::path& out) const {
        return {{"discs", {disc_}}, {"titles", "list"}, {"title_numbers", {1}}, {"output", out.string() + "/"}};
    }
    gui::Reply Submit(const json& request) { return desk_->Submit(request, Gate()); }

    // Waits until the job is in one of states; its last state.
    std::string WaitFor(const std::string& id, const std::set<std::string>& states,
                        std::chrono::seconds timeout = 60s) {
        // The steady clock is not moved by changes of the system time, which could cut the wait
        // short or stretch it.
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::string state;
        while (std::chrono::steady_clock::now() < until) {
            state = desk_->Job(id).body["state"];
            // Callers list every final state and not just the one they hope for, so a job that
            // fails ends the wait at once and not after the full timeout.
            if (states.count(state)) return state;
            std::this_thread::sleep_for(20ms);
        }
        // On a timeout this is the state the job was stuck in, which the caller's comparison then
        // prints.
        return state;
    }
    // Returns true once the fraction is reached. Any state other than running, queued included,
    // ends the wait with false, so the job must have started already.
    bool WaitForProgress(const std::string& id, double atLeast) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            const json job = desk_->Job(id).body;
            // Checked before the state, so a job that finishes between two looks still counts as
            // having got this far.
            if (job["fraction"].get<double>() >= atLeast) return true;
            if (job["state"] != "running") return false;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The order of the members matters: root_ is taken from temp_, and allowed_ from disc_ and
    // root_, so each must come after what it uses.
    test_support::TempFolder temp_;
    fs::path root_ = temp_.path();
    std::string disc_ = test_support::DiscFolder("pal169");
    std::set<std::string> allowed_ = {disc_, root_.string()};
    // Declared before the desk and so destroyed after it, which keeps the desk's pointer to it
    // valid for the desk's whole life.
    Recorder events_;
    std::unique_ptr<gui::WorkflowJobs> desk_;
};

TEST_F(JobDeskTest, ARunWritesWhatTheCommandWritesForTheSameRequest) {
    // Two streams, a file per chapter with names, tags and a log: each a
    // part of the request the command has a flag for.
    const std::vector<std::string> names = {"Hello, Goodbye", "Say \"Yes\"", "Plain Song"};
    json request = Request(root_ / "desk");
    request.update({{"streams", "numbers"},
                    {"stream_numbers", {1, 2}},
                    {"shape", "file-per-chapter"},
                    {"chapter_names", names},
                    {"name_template", "a{audio} {chapter:02} {chapter_name}"},
                    {"tags", {{"artist", "Someone"}, {"date", "1999"}}},
                    {"log", "@"},
                    {"run", true}});
    const gui::Reply submitted = Submit(request);
    ASSERT_EQ(submitted.status, 201) << submitted.body.dump();
    const std::string id = submitted.body["id"];
    const json plan = submitted.body["plan"];
    // Two streams with three chapters each give six names.
    ASSERT_EQ(plan["names"].size(), 6u) << plan.dump();
    // The template fills in stream 1, then the chapter as two digits, then its name: a1 01 Hello,
    // Goodbye.
    EXPECT_EQ(plan["names"][0], (root_ / "desk" / "a1 01 Hello, Goodbye.flac").string());
    ASSERT_EQ(WaitFor(id, {"done", "failed", "stopped"}), "done") << desk_->Job(id).body.dump(2);

    // The command takes the chapter names from a file, one to a line, so the list in the request
    // is written out in that form.
    test_support::WriteFile((root_ / "names.txt").string(), "Hello, Goodbye\nSay \"Yes\"\nPlain Song\n");
    // Asks for the same things through flags. The registry path does not exist, so the settings of
    // the machine the test runs on cannot change the result.
    const cli_test::CommandResult command = cli_test::RunCommand(
        {KESTRIN_CLI_BINARY, "rip", disc_, "--title", "1", "--audio", "1,2", "--split-chapters", "--chapter-names",
         (root_ / "names.txt").string(), "--name", "a{audio} {chapter:02} {chapter_name}", "--artist", "Someone", "--date",
         "1999", "--log", "-o", (root_ / "command").string() + "/"},
        {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-gui-test-registry"}});
    ASSERT_EQ(command.exitCode, 0) << command.err;

    std::map<std::string, std::string> fromDesk = FilesBelow(root_ / "desk");
    std::map<std::string, std::string> fromCommand = FilesBelow(root_ / "command");
    // The logs say who asked and how; the files they name are the same.
    ASSERT_EQ(fromDesk.erase("kestrin.log"), 1u);
    // Both sides must have written a log, as erase returns 1 only for a name that was there.
    ASSERT_EQ(fromCommand.erase("kestrin.log"), 1u);
    ASSERT_EQ(fromDesk.size(), 8u);  // six chapter files and a playlist per stream
    std::vector<std::string> deskNames, commandNames;
    for (const auto& [name, bytes] : fromDesk) deskNames.push_back(name);
    for (const auto& [name, bytes] : fromCommand) commandNames.push_back(name);
    // The names are compared as whole lists first, so a missing or extra file is reported by name
    // before any bytes are looked at.
    EXPECT_EQ(deskNames, commandNames);
    for (const auto& [name, bytes] : fromCommand)
        if (fromDesk.count(name)) EXPECT_TRUE(fromDesk.at(name) == bytes) << name << " differs";

    // What the page saw: the states in order, each file as written, the
    // progress with its pace, and the job's log lines and summary.
    std::vector<std::string> states, written;
    // Set again by each progress event that has a pace, so it tells about the last of them. The
    // pace is null as long as there is nothing to measure it by.
    bool paced = false;
    for (const json& event : events_.Of(id)) {
        if (event["kind"] == "state") states.push_back(event["state"]);
        if (event["kind"] == "file") written.push_back(event["file"]);
        if (event["kind"] == "progress" && !event["pace"].is_null())
            paced = event["pace"]["speed"].get<double>() > 0 && event["pace"]["seconds_left"].get<double>() >= 0;
    }
    // The whole list is compared, so a state that is left out, repeated or out of order fails.
    EXPECT_EQ(states, (std::vector<std::string>{"queued", "running", "done"}));
    EXPECT_TRUE(paced) << json(events_.Of(id)).dump();
    const json job = desk_->Job(id).body;
    // The job's own list must match the file events in content and order, because a page may learn
    // of the files either way.
    EXPECT_EQ(job["written"], json(written));
    std::vector<std::string> chapterFiles;
    // The playlists are among the written files but not among the planned names, so only the audio
    // files are compared with the plan.
    for (const std::string& file : written)
        if (fs::path(file).extension() == ".flac") chapterFiles.push_back(file);
    EXPECT_EQ(json(chapterFiles), plan["names"]);
    EXPECT_FALSE(job["lines"].empty());
    EXPECT_EQ(job["summary"]["log"], (root_ / "desk" / "kestrin.log").string());

    // The job's log verifies, and names a changed file.
    gui::Reply verified = desk_->Verify({{"job", id}}, Gate());
    ASSERT_EQ(verified.status, 200) << verified.body.dump();
    EXPECT_EQ(verified.body["status"], "match");
    // Counts the six chapter files; the two playlists are not part of it.
    EXPECT_EQ(verified.body["matched"], 6);
    // Replaces the second chapter file, which is entry 1 in the answer below.
    test_support::WriteFile(chapterFiles[1], "not audio any more");
    // The gate here refuses everything, yet the log is read: it is known to the desk as the log of
    // one of its own jobs.
    verified = desk_->Verify({{"log", (root_ / "desk" / "kestrin.log").string()}}, [](const std::string&) { return false; });
    ASSERT_EQ(verified.status, 200) << verified.body.dump();
    EXPECT_EQ(verified.body["status"], "differs");
    EXPECT_EQ(verified.body["files"][1]["status"], "unreadable") << verified.body.dump();
    EXPECT_EQ(verified.body["files"][1]["file"], chapterFiles[1]);
    // A log no job wrote, outside the gate, is not read.
    EXPECT_EQ(desk_->Verify({{"log", (root_ / "command" / "kestrin.log").string()}},
                            [](const std::string&) { return false; }).status,
              403);
}

// Every case changes one member of a request that is otherwise good, so the refusal can only come
// from that change. The status separates requests that make no sense (400) from paths the gate
// does not let through (403).
TEST_F(JobDeskTest, RequestsAndPathsThatCannotBeAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        json change;
        int status;
        const char* says;
    };
    // A sibling of the disc folders, which are the only thing allowed there, so nothing at or
    // below it passes the gate.
    const fs::path outside = fs::path(test_support::DiscFolder("ntsc43")).parent_path() / "elsewhere";
    // In the case that climbs out, new/../../x.flac leads from root_ to a file beside it. The text
    // starts with the allowed folder, so comparing beginnings would not be enough.
    const std::vector<Case> cases = {
        {"an unknown member", {{"colour", "blue"}}, 400, "colour"},
        {"a member of the wrong type", {{"shape", 3}}, 400, "shape"},
        {"run that is no boolean", {{"run", "yes"}}, 400, "run"},
        {"a disc the page was not shown", {{"discs", {test_support::DiscFolder("ntsc43")}}}, 403, "not a disc"},
        {"two discs", {{"discs", {test_support::DiscFolder("pal169"), test_support::DiscFolder("ntsc43")}}}, 400,
         "one disc"},
        {"no output", {{"output", ""}}, 400, "output"},
        {"a relative output", {{"output", "music/"}}, 403, "outside"},
        {"an output outside", {{"output", outside.string() + "/"}}, 403, "outside"},
        {"an output that climbs out", {{"output", (root_ / "new" / ".." / ".." / "x.flac").string()}}, 403, "outside"},
        {"a log outside", {{"log", (outside / "kestrin.log").string()}}, 403, "log"},
        {"a name template that climbs out", {{"name_template", "../../{title}"}}, 400, "names a file, not a folder"},
        {"a title the disc lacks", {{"title_numbers", {7}}}, 400, "7"},
        {"a format the converter lacks", {{"format", "xyz"}}, 400, "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json request = Request(root_ / "out");
        // The update replaces whole members at the top level and adds those that are not there,
        // which is how the unknown member gets in.
        request.update(c.change);
        const gui::Reply reply = Submit(request);
        EXPECT_EQ(reply.status, c.status) << reply.body.dump();
        // The text must name what was wrong, not just refuse. A reply without an error member
        // counts as an empty text and fails here.
        EXPECT_NE(reply.body.value("error", "").find(c.says), std::string::npos) << reply.body.dump();
    }
    // A link inside an allowed folder leads nowhere either.
    fs::create_directory_symlink(outside.parent_path(), root_ / "link");
    // By its text the path is below root_, but the link leads to the folder that holds the discs,
    // so the desk has to resolve it before asking the gate.
    json request = Request(root_ / "link" / "deeper");
    EXPECT_EQ(Submit(request).status, 403);
    // Folders below the allowed one that do not exist yet are made by the run.
    request = Request(root_ / "new" / "deeper");
    // Accepted although neither folder exists. It is a preview, and the end of the test checks
    // that it made none of them.
    EXPECT_EQ(Submit(request).status, 201);
    // A file there already: the plan refuses, as the command would, with
    // the workflow's line.
    fs::create_directories(root_ / "taken");
    // The first preview is there to learn the name the plan chooses; a file is then put in that
    // very place and the same request sent again.
    const gui::Reply first = Submit(Request(root_ / "taken"));
    ASSERT_EQ(first.status, 201);
    test_support::WriteFile(first.body["plan"]["names"][0].get<std::string>(), "x");
    const gui::Reply refused = Submit(Request(root_ / "taken"));
    EXPECT_EQ(refused.status, 400) << refused.body.dump();
    EXPECT_NE(refused.body["error"].get<std::string>().find("exists"), std::string::npos);
    // Everything accepted so far was a preview, and previews do not keep the desk busy.
    EXPECT_FALSE(desk_->Busy());
    // Previews write nothing.
    EXPECT_FALSE(fs::exists(root_ / "new"));
    EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(JobDeskTest, APreviewIsPlannedAgainAndRunLater) {
    json request = Request(root_ / "later");
    const gui::Reply preview = Submit(request);
    ASSERT_EQ(preview.status, 201);
    const std::string id = preview.body["id"];
    // No run member was sent, so the job waits in this state until it is told to run.
    EXPECT_EQ(preview.body["state"], "planned");
    // Planning again gives the same answer as long as the disc and the output folder have not
    // changed.
    EXPECT_EQ(desk_->Plan(id).body["plan"], preview.body["plan"]);
    EXPECT_TRUE(desk_->List().body["jobs"].empty()) << "previews are no jobs of the queue";
    // Control that does not fit the state.
    EXPECT_EQ(desk_->Control(id, gui::JobAction::Pause).status, 409);
    // An id the desk does not know is 404, while a known job in the wrong state is 409.
    EXPECT_EQ(desk_->Control("j999", gui::JobAction::Run).status, 404);
    ASSERT_EQ(desk_->Control(id, gui::JobAction::Run).status, 200);
    EXPECT_EQ(WaitFor(id, {"done", "failed"}), "done");
    EXPECT_EQ(desk_->Control(id, gui::JobAction::Run).status, 409) << "a plan runs once";
    EXPECT_TRUE(fs::exists(preview.body["plan"]["names"][0].get<std::string>()));
    // Old previews go, so that typing in the page keeps no disc open for long.
    std::string firstPreview;
    // Ten previews are more than the desk keeps, so the first of them must have been dropped. Each
    // has its own folder, so none is refused because of another.
    for (int i = 0; i < 10; ++i) {
        const gui::Reply another = Submit(Request(root_ / ("p" + std::to_string(i))));
        ASSERT_EQ(another.status, 201);
        if (i == 0) firstPreview = another.body["id"];
    }
    EXPECT_EQ(desk_->Plan(firstPreview).status, 404);
    // Only previews are dropped to make room; the job that ran was made before all ten and is
    // still there.
    EXPECT_EQ(desk_->Plan(id).status, 200) << "a job that ran stays";
}

// Slows the jobs down so that a pause or a stop sent by the test meets a run that is still going
// on.
class SlowJobDeskTest : public JobDeskTest {
protected:
    gui::DeskOptions Options() override {
        gui::DeskOptions options = JobDeskTest::Options();
        options.progressDelayMs = 30;
        return options;
    }
};

TEST_F(SlowJobDeskTest, AStopMidRunPausedOrQueuedLeavesNoPartialFile) {
    // Neither of the two folders exists, so the run has to make both, and a stop has to remove
    // both again.
    json request = Request(root_ / "stopped" / "deeper");
    request["run"] = true;
    const gui::Reply submitted = Submit(request);
    ASSERT_EQ(submitted.status, 201) << submitted.body.dump();
    const std::string id = submitted.body["id"];
    EXPECT_TRUE(desk_->Busy());
    // Waits until a fifth of the work is done, so there is a partial file to remove. A stop before
    // the first write would prove nothing.
    ASSERT_TRUE(WaitForProgress(id, 0.2)) << desk_->Job(id).body.dump();
    ASSERT_EQ(desk_->Control(id, gui::JobAction::Stop).status, 200);
    EXPECT_EQ(WaitFor(id, {"done", "failed", "stopped"}), "stopped");
    EXPECT_FALSE(desk_->Busy());
    // The job keeps the reason for its end, and for a stop it tells the user that nothing was left
    // behind.
    EXPECT_NE(desk_->Job(id).body["reason"].get<std::string>().find("no partial file"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "stopped")) << "the folders the run made go with it";

    // A paused run stops as well, without going on first.
    request = Request(root_ / "held");
    request["run"] = true;
    const std::string held = Submit(request).body["id"];
    ASSERT_TRUE(WaitForProgress(held, 0.2));
    ASSERT_EQ(desk_->Control(held, gui::JobAction::Pause).status, 200);
    ASSERT_EQ(desk_->Control(held, gui::JobAction::Stop).status, 200);
    // A shorter limit than usual: a stop that waited for a resume would never come, and the test
    // should not spend a full minute on that.
    EXPECT_EQ(WaitFor(held, {"done", "failed", "stopped"}, 20s), "stopped");
    EXPECT_FALSE(fs::exists(root_ / "held"));
    // A queued job stopped never starts.
    json one = Request(root_ / "one"), two = Request(root_ / "two");
    one["run"] = two["run"] = true;
    // Both jobs read the same disc, so the second is queued as long as the first runs.
    const std::string running = Submit(one).body["id"];
    const std::string waiting = Submit(two).body["id"];
    EXPECT_EQ(desk_->Job(waiting).body["state"], "queued");
    // The waiting job is stopped first. If the running one ended before it, the queue could start
    // the second job in between.
    ASSERT_EQ(desk_->Control(waiting, gui::JobAction::Stop).status, 200);
    ASSERT_EQ(desk_->Control(running, gui::JobAction::Stop).status, 200);
    EXPECT_EQ(WaitFor(running, {"done", "failed", "stopped"}), "stopped");
    EXPECT_EQ(desk_->Job(waiting).body["state"], "stopped");
    EXPECT_FALSE(fs::exists(root_ / "two"));
    EXPECT_FALSE(desk_->Busy());
}

TEST_F(SlowJobDeskTest, APauseHoldsTheRunAndTheTimeAndAResumeFinishes) {
    json request = Request(root_ / "paused");
    request["run"] = true;
    // A second job on the same disc waits for the first.
    json second = Request(root_ / "second");
    second["run"] = true;
    const gui::Reply submitted = Submit(request);
    ASSERT_EQ(submitted.status, 201) << submitted.body.dump();
    const std::string id = submitted.body["id"];
    // Submitted while the first job is on the same disc, so it must stay queued through the pause
    // as well.
    const gui::Reply next = Submit(second);
    ASSERT_EQ(next.status, 201);
    const std::string nextId = next.body["id"];
    ASSERT_TRUE(WaitForProgress(id, 0.2));
    EXPECT_EQ(desk_->Job(nextId).body["state"], "queued");
    ASSERT_EQ(desk_->Control(id, gui::JobAction::Pause).status, 200);
    // Lets a report that was already under way when the pause was sent arrive, so that the
    // fraction noted next is the one the job rests at.
    std::this_thread::sleep_for(300ms);
    const double held = desk_->Job(id).body["fraction"];
    // With 30 ms for each progress report, a job that was not really held would move on visibly in
    // this time.
    std::this_thread::sleep_for(700ms);
    const json whilePaused = desk_->Job(id).body;
    EXPECT_EQ(whilePaused["state"], "paused");
    // Compared exactly: a held job reports nothing new, so the value is the same one and not just
    // close to it.
    EXPECT_EQ(whilePaused["fraction"].get<double>(), held) << "nothing moves while paused";
    EXPECT_EQ(desk_->Job(nextId).body["state"], "queued");
    ASSERT_EQ(desk_->Control(id, gui::JobAction::Resume).status, 200);
    ASSERT_EQ(WaitFor(id, {"done", "failed", "stopped"}), "done") << desk_->Job(id).body.dump(2);
    EXPECT_EQ(WaitFor(nextId, {"done", "failed", "stopped"}), "done");
    // The title goes into a single file, so a second one would be a leftover of the pause.
    EXPECT_EQ(FilesBelow(root_ / "paused").size(), 1u);
    // The second began only when the first had ended.
    std::vector<std::string> order;
    for (const json& event : events_.All())
        if (event["kind"] == "state") order.push_back(event["id"].get<std::string>() + " " + event["state"].get<std::string>());
    // The position of the first match, or the length of the list if there is none. Both jobs are
    // known to be done here, so both entries exist.
    const auto at = [&](const std::string& entry) { return std::find(order.begin(), order.end(), entry) - order.begin(); };
    EXPECT_LT(at(id + " done"), at(nextId + " running")) << json(order).dump();
    // The pace after the resume leaves the pause out: about the speed
    // measured before it, not one that counts a second of standing still.
    double before = 0, after = 0;
    bool paused = false, resumed = false;
    for (const json& event : events_.Of(id)) {
        if (event["kind"] == "state" && event["state"] == "paused") paused = true;
        // The first running state comes before the pause and must not count as the resume.
        if (event["kind"] == "state" && event["state"] == "running" && paused) resumed = true;
        if (event["kind"] != "progress" || event["pace"].is_null()) continue;
        // Before the pause each value replaces the last. Values that come between the pause and
        // the resume are ignored, and afterwards only the first is kept, as a pause counted by
        // mistake would show most in that one.
        const double speed = event["pace"]["speed"];
        if (!paused) before = speed;
        else if (resumed && after == 0) after = speed;
    }
    ASSERT_GT(before, 0);
    // Leaves room for the normal ups and downs: a speed of 10 before the pause must be above 7
    // after it.
    EXPECT_GT(after, 0.7 * before) << before << " before the pause, " << after << " after";
}

TEST_F(SlowJobDeskTest, JobsOnTwoDiscsRunSideBySide) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    const std::string other = test_support::DiscFolder("ntsc43");
    // The gate only knows the first disc so far, and a request for the second would be refused
    // with 403.
    allowed_.insert(other);
    json first = Request(root_ / "pal"), second = Request(root_ / "ntsc");
    second["discs"] = {other};
    first["run"] = second["run"] = true;
    const std::string a = Submit(first).body["id"];
    const std::string b = Submit(second).body["id"];
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    bool together = false;
    // Looks for up to 5 seconds (500 times 10 ms) for a moment when both jobs are running, which
    // jobs sharing one queue would never reach.
    for (int i = 0; i < 500 && !together; ++i) {
        together = desk_->Job(a).body["state"] == "running" && desk_->Job(b).body["state"] == "running";
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(together);
    // A pause reaches its own job only.
    ASSERT_EQ(desk_->Control(a, gui::JobAction::Pause).status, 200);
    EXPECT_EQ(WaitFor(b, {"done", "failed", "stopped"}), "done");
    // The other job ran to its end in the meantime, and this one was neither resumed by that nor
    // stopped.
    EXPECT_EQ(desk_->Job(a).body["state"], "paused");
    ASSERT_EQ(desk_->Control(a, gui::JobAction::Resume).status, 200);
    EXPECT_EQ(WaitFor(a, {"done", "failed", "stopped"}), "done");
    EXPECT_EQ(FilesBelow(root_ / "pal").size(), 1u);
    EXPECT_EQ(FilesBelow(root_ / "ntsc").size(), 1u);
}

// The new endpoints through the server: the job desk's answers as they
// are, and the server's rules in front of them.
TEST_F(JobDeskTest, TheEndpointsAnswerBehindTheServersRules) {
    gui::ServerOptions options;
    // The output folder is allowed through the roots, but the disc is not yet: it has to be opened
    // through the server first.
    options.roots = {root_.string()};
    gui::PageServer server(options, *desk_);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    // The port is known only once the server has started.
    httplib::Client client("127.0.0.1", server.Port());
    // The token opens the session, and the cookie in the answer stands for it in all later
    // requests.
    auto first = client.Get(("/?token=" + server.Token()).c_str());
    ASSERT_TRUE(first);
    // A client sends back only the name and value, so everything from the first semicolon on,
    // which holds the cookie's attributes, is cut off.
    const std::string cookie = first->get_header_value("Set-Cookie").substr(0, first->get_header_value("Set-Cookie").find(';'));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // A request that changes something needs all three: the session cookie, an Origin that matches
    // the server's own address, and the custom header.
    const httplib::Headers changing = {{"Cookie", cookie}, {"Origin", "http://" + host}, {"X-Kestrin", "1"}};
    // The disc as the page opens it, which lets it through the gate.
    ASSERT_EQ(client.Post("/api/discs", changing, json{{"path", disc_}}.dump(), "application/json")->status, 200);
    json request = Request(root_ / "http");
    request["run"] = true;
    // Each row breaks one of the three and keeps the other two right, so every rule is shown to
    // refuse on its own.
    const struct {
        const char* what;
        httplib::Headers headers;
        int status;
    } rows[] = {
        {"no custom header", {{"Cookie", cookie}, {"Origin", "http://" + host}}, 403},
        {"a foreign Origin", {{"Cookie", cookie}, {"Origin", "http://elsewhere.example"}, {"X-Kestrin", "1"}}, 403},
        {"no session", {{"Origin", "http://" + host}, {"X-Kestrin", "1"}}, 403},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(client.Post("/api/jobs", row.headers, request.dump(), "application/json")->status, row.status);
        // Verify starts no job but is held to the same rules. The job id need not exist, since the
        // refusal comes before it is looked up.
        EXPECT_EQ(client.Post("/api/verify", row.headers, R"({"job":"j1"})", "application/json")->status, row.status);
    }
    // The desk itself is asked, as a 403 alone would not show that the request never got through
    // to it.
    EXPECT_TRUE(desk_->List().body["jobs"].empty()) << "nothing was queued by the refused requests";
    auto submitted = client.Post("/api/jobs", changing, request.dump(), "application/json");
    ASSERT_EQ(submitted->status, 201) << submitted->body;
    const std::string id = json::parse(submitted->body)["id"];
    ASSERT_EQ(WaitFor(id, {"done", "failed"}), "done");
    // Reading needs only the session cookie, neither the Origin nor the custom header.
    auto job = client.Get(("/api/jobs/" + id).c_str(), {{"Cookie", cookie}});
    EXPECT_EQ(job->status, 200);
    EXPECT_EQ(json::parse(job->body)["state"], "done");
    auto formats = client.Get("/api/formats", {{"Cookie", cookie}});
    ASSERT_EQ(formats->status, 200);
    EXPECT_EQ(json::parse(formats->body)["formats"][0]["extension"], "flac");
    // Verify takes only its own fields, and a job without a log has none.
    EXPECT_EQ(client.Post("/api/verify", changing, R"({"job":"j1","extra":1})", "application/json")->status, 400);
    // The job exists and is done, but its request asked for no log, so this is a conflict with its
    // state and not an unknown id.
    EXPECT_EQ(client.Post("/api/verify", changing, json{{"job", id}}.dump(), "application/json")->status, 409);
    // The server uses the desk by reference, so it is stopped before TearDown closes the desk.
    server.Stop();
}

}  // namespace
