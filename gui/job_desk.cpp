/*
 * Turns the page's requests into planned jobs and runs them on threads of their own, one at a time
 * per disc. Submit checks the request, opens the disc and plans; a job then goes from planned to
 * queued, and Schedule starts it when its disc is free. RunJob hands the plan to the workflow,
 * whose reports come back through Observer into the job's record and out as events, and its end
 * calls Schedule for the next. One mutex guards the records and is held while events are
 * published, so the sink must not call back into the desk.
 */
#include "gui/job_desk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "interface/engine.h"
#include "platform/platform.h"
#include "workflow/disc_session.h"
#include "workflow/json_paths.h"
#include "workflow/output_formats.h"
#include "workflow/planner.h"
#include "workflow/request.h"
#include "workflow/rip_log.h"
#include "workflow/rip_run.h"
#include "workflow/run_progress.h"

namespace gui {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Goes through u8string so that the bytes are read as UTF-8 on a system whose narrow strings have
// another encoding.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Text from the workflow (names in the system's code page) as JSON can
// carry it: UTF-8, with bytes that are not as U+FFFD, as the summaries
// have them.
std::string Readable(const std::string& text) {
    std::string utf8;
    if (!platform::Utf8FromNativePath(text, &utf8)) utf8 = text;
    // dump with the replace handler swaps the bad bytes and parse gives the plain string back.
    // Without this a later plain dump(), as the event log does, would throw on text that is not
    // UTF-8.
    return json::parse(json(utf8).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

// The page's paths are UTF-8, the workflow's the system's own (the ANSI
// code page on Windows): a name it cannot spell is refused, never swapped
// for a look-alike.
bool ToNative(std::string* path) {
    // A local takes the result, so *path keeps its UTF-8 spelling when the conversion fails.
    std::string native;
    if (!platform::NativePathFromUtf8(*path, &native)) return false;
    *path = native;
    return true;
}

// Planned is a preview nobody has run yet. Running and Paused go back and forth; Stopped, Done and
// Failed are ends that no action leads out of.
enum class State { Planned, Queued, Running, Paused, Stopped, Done, Failed };

const char* StateKey(State state) {
    switch (state) {
        case State::Planned: return "planned";
        case State::Queued: return "queued";
        case State::Running: return "running";
        case State::Paused: return "paused";
        case State::Stopped: return "stopped";
        case State::Done: return "done";
        case State::Failed: return "failed";
    }
    return "failed";
}

bool Active(State state) { return state == State::Queued || state == State::Running || state == State::Paused; }

const char* LineKey(workflow::LineKind kind) {
    switch (kind) {
        case workflow::LineKind::Said: return "said";
        case workflow::LineKind::Step: return "step";
        case workflow::LineKind::Warning: return "warning";
        case workflow::LineKind::Error: return "error";
    }
    return "said";
}

// An opened disc, shared by the jobs planned on it; one user at a time
// (a plan reads chapter times from the disc, a run reads its sectors).
struct OpenDisc {
    std::unique_ptr<workflow::DiscSession> session;
    // Held for a whole plan or a whole run. A run's observer locks the desk's mutex while this is
    // held, so it must not be waited for with the desk's mutex held: the two threads would wait
    // for each other.
    std::mutex use;
};

// The plan as the page shows it: what a dry run's --json prints, with each
// file's final name, the lines of the files kept as complete and the dry
// run's lines.
json PlanJson(const workflow::RipPlan& plan) {
    json out = workflow::DryRunSummary(plan);
    json names = json::array();
    // The same test as Submit's fileCount, so there are as many names as files the run is to
    // write.
    for (const workflow::PlannedFile& file : plan.files)
        if (!file.keep && !file.dropped) names.push_back(Readable(workflow::FinalName(file, plan)));
    json complete = json::array();
    for (const std::string& line : workflow::CompleteLines(plan, true)) complete.push_back(Readable(line));
    json lines = json::array();
    for (const std::string& line : workflow::DryRunLines(plan)) lines.push_back(Readable(line));
    out["names"] = names;
    out["complete"] = complete;
    out["lines"] = lines;
    return out;
}

}  // namespace

// Climbs from the pattern's folder to the nearest one the gate accepts, then checks the steps
// below it. With "/music" shown, "/music/new/{title}" climbs from "/music/new" to "/music" and
// passes if "new" is a real folder or not there yet; "/music/../etc/x" is refused at its ".."
// step.
bool WritablePattern(const std::string& pattern, const PathGate& gate) {
    // The literal part: name fields expand to one safe component each, so
    // only what comes before the first of them can climb or jump; its
    // folder ends at its last separator.
    const std::string literal = pattern.substr(0, pattern.find('{'));
    // Where the preferred separator is a slash, a backslash is an ordinary character of a name and
    // must not end the folder.
    const char* separators = fs::path::preferred_separator == '\\' ? "/\\" : "/";
    const size_t cut = literal.find_last_of(separators);
    if (cut == std::string::npos) return false;
    fs::path folder = PathOf(literal.substr(0, cut + 1));
    if (!folder.is_absolute()) return false;
    // A path ending in a separator has no filename; its parent is the same folder without the
    // separator: "/music/" becomes "/music". A root keeps its spelling.
    if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
    std::vector<fs::path> below;
    for (fs::path at = folder;; at = at.parent_path()) {
        if (gate(Utf8Of(at))) break;
        // A root is its own parent, so without this test the climb would never end when the gate
        // accepts none of the folders.
        if (at == at.parent_path()) return false;
        below.push_back(at);
    }
    for (const fs::path& step : below) {
        const fs::path name = step.filename();
        if (name.empty() || name == "." || name == "..") return false;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(step, error);
        // symlink_status does not follow links, so a link is refused below even when it leads to a
        // folder. not_found is tested before error because a missing path may be reported as an
        // error as well.
        if (status.type() == fs::file_type::not_found) continue;
        if (error || status.type() != fs::file_type::directory) return false;
    }
    return true;
}

// One job, shared by the desk's map and the thread that runs it. Submit fills the fields above
// state before other threads can see the record, and the run then reads them without the desk's
// mutex; the changing fields from state on are read and written with it held, while control is how
// the desk reaches into a run.
struct JobRecord {
    std::string id;
    std::string disc;  // the disc's source: jobs on one run in turn
    // Keeps the session alive for this job even after a newer one has taken its place in the
    // desk's map of discs.
    std::shared_ptr<OpenDisc> opened;
    workflow::RipRequest request;  // in the system's spelling of paths
    json asked;                    // as the page sent it: what a run again sends
    workflow::RipPlan plan;
    json planJson;
    uint64_t mediaMs = 0;
    size_t fileCount = 0;   // the files the run writes
    size_t partCount = 0;   // the plan's files, kept ones too: the parts a run reports
    std::string plannedLog; // the plan's log name (the run has the plan meanwhile)

    State state = State::Planned;
    kestrin::RunControl control;
    std::thread thread;
    // Progress; the elapsed time leaves out the time spent paused.
    double fraction = 0;
    uint32_t filesDone = 0;
    std::string file;
    bool converting = false;
    // started is set when the thread is made, pausedAt when a pause begins; lastProgress is when a
    // progress event last went out.
    Clock::time_point started, pausedAt, lastProgress;
    Clock::duration pausedFor{};
    // Null until a speed can be told, and null again once the run has ended.
    json pace = nullptr;
    double secondsLeft = -1;  // the workflow's time left, when it has told one
    double secondsLeftAt = 0; // ElapsedSeconds when it told it
    std::vector<json> lines;
    std::vector<std::string> written;
    std::string reason;
    json summary = nullptr;
    std::string logWritten;  // where the run put its log (beside one there: another name)

    // Needs the desk's mutex. Started at 0 s and paused from 10 to 25, a job at 40 has run 40 - 15
    // = 25 s. During a pause the open stretch is taken off too: paused at 10 and asked at 18 it
    // says 18 - 8 = 10, so the clock stands still.
    double ElapsedSeconds(Clock::time_point now) const {
        Clock::duration elapsed = now - started - pausedFor;
        if (state == State::Paused) elapsed -= now - pausedAt;
        return std::chrono::duration<double>(elapsed).count();
    }
};

// The desk's shared state. mutex guards the jobs, their order, the logs, the sink and closing;
// discsMutex guards the map of opened discs alone, so that looking for a disc does not hold up the
// jobs.
struct WorkflowJobs::Impl {
    DeskOptions options;
    EventSink* events = nullptr;
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<JobRecord>> jobs;
    // An id here must be in jobs as well, for the loops look it up with at(), which throws when it
    // is missing.
    std::vector<std::string> order;  // ids in the order they were made
    // The logs that runs here wrote, in the system's spelling; Verify reads these without asking
    // the gate.
    std::set<std::string> logsWritten;
    unsigned next = 1;
    // Once set it stays set, and no further thread is started.
    bool closing = false;

    std::mutex discsMutex;
    std::map<std::string, std::shared_ptr<OpenDisc>> discs;  // by the path asked for
    // Plans check the room of a run's private folder; one serves them all.
    kestrin::PrivateFolder planFolder;

    // Called with the mutex held, which keeps events in the order of the changes they tell.
    // Without a sink the event is dropped.
    void Publish(const json& data) {
        if (events) events->Publish("job", data);
    }

    // The short form that lists, events and replies share. For the log, the name the run really
    // wrote goes before the planned one, and null stands for a job that plans none.
    json Brief(const JobRecord& job) const {
        json out = {{"id", job.id},
                    {"state", StateKey(job.state)},
                    {"disc", Readable(job.disc)},
                    {"files", job.fileCount},
                    {"files_done", job.filesDone},
                    {"fraction", job.fraction},
                    {"file", Readable(job.file)},
                    {"pace", job.pace},
                    {"written", job.written},
                    {"reason", job.reason.empty() ? json(nullptr) : json(job.reason)},
                    {"log", !job.logWritten.empty()  ? json(Readable(job.logWritten))
                            : job.plannedLog.empty() ? json(nullptr)
                                                     : json(Readable(job.plannedLog))},
                    {"names", job.planJson["names"]}};
        return out;
    }

    void PublishState(const JobRecord& job) {
        json data = Brief(job);
        data["kind"] = "state";
        if (!job.summary.is_null()) data["summary"] = job.summary;
        Publish(data);
    }

    // Without the desk's mutex (an opening takes its time): a disc opened
    // for an earlier plan and not in use is taken again, so that a preview
    // costs a plan.
    std::shared_ptr<OpenDisc> DiscFor(const std::string& path, std::string* error,
                                      std::unique_lock<std::mutex>* use) {
        {
            std::lock_guard<std::mutex> lock(discsMutex);
            auto found = discs.find(path);
            if (found != discs.end()) {
                // Tries and does not wait: a run holds its disc to the end, and waiting here with
                // discsMutex held would hold up each other plan as well.
                std::unique_lock<std::mutex> taken(found->second->use, std::try_to_lock);
                if (taken.owns_lock()) {
                    *use = std::move(taken);
                    return found->second;
                }
            }
        }
        // Not opened yet, or a run reads it: a session of its own.
        auto opened = std::make_shared<OpenDisc>();
        // Neither mutex is held while the disc opens. On failure *error is the session's and *use
        // stays without a lock.
        opened->session = workflow::DiscSession::Open(path, error);
        if (!opened->session) return nullptr;
        *use = std::unique_lock<std::mutex>(opened->use);
        // The disc is locked for the caller before it enters the map, so another plan that finds
        // it there cannot take it first. An older session under the same path is replaced but
        // lives on with the jobs that hold it.
        std::lock_guard<std::mutex> lock(discsMutex);
        discs[path] = opened;
        return opened;
    }

    // With the mutex held: drops the oldest previews beyond the number kept.
    void DropPreviews() {
        // order is oldest first, so the front goes first: with 5 previews and 3 kept, the two
        // oldest are dropped. Jobs in other states are passed over and not counted.
        size_t planned = 0;
        for (const std::string& id : order) planned += jobs.at(id)->state == State::Planned ? 1 : 0;
        for (auto at = order.begin(); at != order.end() && planned > options.keepPreviews;) {
            if (jobs.at(*at)->state == State::Planned) {
                // A planned job has no thread yet, so its record can go; destroying one with a
                // joinable thread would end the process. The map entry goes before the id in
                // order, since *at is the key.
                jobs.erase(*at);
                at = order.erase(at);
                --planned;
            } else {
                ++at;
            }
        }
    }

    // With the mutex held: starts each queued job whose disc no earlier
    // job holds (running, or queued before it).
    void Schedule() {
        // Close sets the flag and gathers the jobs under one lock, so a thread started after that
        // would not be joined by it.
        if (closing) return;
        // Running and paused jobs mark their discs first, wherever they stand in order; then the
        // queued ones claim what is left. With j1 running on A, j2 queued on A, and j3 and j4
        // queued on B, j3 starts: j2 waits for j1, and j4 finds B claimed by j3.
        std::set<std::string> held;
        for (const std::string& id : order) {
            const std::shared_ptr<JobRecord>& job = jobs.at(id);
            if (job->state == State::Running || job->state == State::Paused) held.insert(job->disc);
        }
        for (const std::string& id : order) {
            const std::shared_ptr<JobRecord> job = jobs.at(id);
            if (job->state != State::Queued) continue;
            if (!held.insert(job->disc).second) continue;
            job->state = State::Running;
            job->started = job->lastProgress = Clock::now();
            PublishState(*job);
            // The thread's copy of the pointer keeps the record alive for the run. The desk itself
            // outlives the thread because Close joins it. RunJob cannot finish the job before this
            // assignment is done, as it needs the mutex held here.
            job->thread = std::thread([this, job] { RunJob(job); });
        }
    }

    // Carries a run's reports into its record and out as events. The methods are called without
    // the desk's mutex and take it themselves; the three that tell progress leave that to
    // Progress, so they must not lock before calling it.
    class Observer final : public workflow::RunObserver {
    public:
        Observer(Impl& desk, JobRecord& job) : desk_(desk), job_(job) {}
        void OnLine(workflow::LineKind kind, const std::string& text, uint32_t result) override {
            if (kind == workflow::LineKind::Step) return;
            std::lock_guard<std::mutex> lock(desk_.mutex);
            json line = {{"kind", LineKey(kind)}, {"text", Readable(text)}};
            if (result) line["result"] = result;
            job_.lines.push_back(line);
            // The first error is kept as the reason, and later ones are just lines. RunJob falls
            // back on its own words when there was none.
            if (kind == workflow::LineKind::Error && job_.reason.empty()) job_.reason = Readable(text);
            desk_.Publish({{"id", job_.id}, {"kind", "line"}, {"line", line}});
        }
        void OnWhole(double fraction, uint32_t filesDone, bool converting, const std::string& file) override {
            Progress(fraction, filesDone, converting, file);
        }
        // The workflow's time left, from the rates the run has shown: in
        // place of the pace's own guess from here on.
        void OnTimeLeft(double seconds) override {
            std::lock_guard<std::mutex> lock(desk_.mutex);
            // Both numbers are needed: Progress counts down from this one by the running time that
            // has passed since.
            job_.secondsLeft = seconds;
            job_.secondsLeftAt = job_.ElapsedSeconds(Clock::now());
        }
        // A split's chapter group tells its part and the part's percent:
        // the whole as the command's bar reckons it.
        void ReportSpan(uint32_t part, uint32_t percent, bool converting, const std::string& file) override {
            // At least 1, so a plan without files does not divide by zero.
            const double parts = std::max<double>(1, static_cast<double>(job_.partCount));
            percent = std::min<uint32_t>(percent, 100);
            // Parts count from 0. With 4 parts, part 2 at 50 percent gives (200 + 50) / 400 =
            // 0.625 with 2 files done; at 100 percent it gives 0.75 with 3 done.
            Progress((part * 100.0 + percent) / (parts * 100.0), part + (percent == 100 ? 1 : 0), converting, file);
        }
        void OnPartStarted(uint32_t part, const std::string& file) override {
            const double parts = std::max<double>(1, static_cast<double>(job_.partCount));
            // The parts before this one count as done: the start of part 2 of 4 is 0.5.
            Progress(part / parts, part, false, file);
        }
        void OnFileWritten(const workflow::PlannedFile&, const json& entry) override {
            std::lock_guard<std::mutex> lock(desk_.mutex);
            const std::string name = entry.value("file", std::string());
            job_.written.push_back(name);
            desk_.Publish({{"id", job_.id}, {"kind", "file"}, {"file", name}});
        }

    private:
        void Progress(double fraction, uint32_t filesDone, bool converting, const std::string& file) {
            // Sleeps once for each change of the whole percent: 0.421 and then 0.427 are both 42,
            // so the second passes at once. It is done before the lock, or the page's requests
            // would wait as well.
            if (desk_.options.progressDelayMs > 0) {
                const int percent = static_cast<int>(fraction * 100);
                if (percent != percent_.exchange(percent))
                    std::this_thread::sleep_for(std::chrono::milliseconds(desk_.options.progressDelayMs));
            }
            std::lock_guard<std::mutex> lock(desk_.mutex);
            // A report on its way when the pause came holds too: a paused
            // job's bar does not move.
            if (job_.state == State::Paused) return;
            const Clock::time_point now = Clock::now();
            // Reports come from several threads; the bar never goes back.
            fraction = std::max(job_.fraction, std::clamp(fraction, 0.0, 1.0));
            // Parts include kept files, so their count can pass the files to write: with 5 parts
            // of which 3 are written, 4 parts done are shown as 3 of 3.
            filesDone = std::max(job_.filesDone, std::min<uint32_t>(filesDone, static_cast<uint32_t>(job_.fileCount)));
            // Has to be worked out before the record is overwritten below.
            const bool newFile = filesDone != job_.filesDone || file != job_.file;
            job_.fraction = fraction;
            job_.filesDone = filesDone;
            job_.converting = converting;
            job_.file = file;
            workflow::RunPace pace;
            const double elapsed = job_.ElapsedSeconds(now);
            // When no pace can be told yet, the last one stays.
            if (workflow::PaceOf(fraction, job_.mediaMs, elapsed, &pace)) {
                // Counts the told time down by running time: 120 s told at 30 s of running leaves
                // 100 s at 50 s, and never less than 0.
                if (job_.secondsLeft >= 0) pace.secondsLeft = std::max(job_.secondsLeft - (elapsed - job_.secondsLeftAt), 0.0);
                job_.pace = {{"speed", pace.speed}, {"seconds_left", pace.secondsLeft}};
            }
            // Limits the events, not the record, which is up to date already for a page that asks.
            // A new file or a changed count of files goes out at once.
            if (!newFile && now - job_.lastProgress < std::chrono::milliseconds(desk_.options.progressEveryMs))
                return;
            job_.lastProgress = now;
            desk_.Publish({{"id", job_.id},
                           {"kind", "progress"},
                           {"fraction", fraction},
                           {"files_done", filesDone},
                           {"files", job_.fileCount},
                           {"converting", converting},
                           {"file", Readable(file)},
                           {"pace", job_.pace}});
        }

        Impl& desk_;
        JobRecord& job_;
        std::atomic<int> percent_{-1};
    };

    // The body of a job's thread. The rip runs with the disc's lock held but not the desk's mutex,
    // so the page can still list, pause or stop jobs; the mutex is taken at the end to record how
    // it went.
    void RunJob(const std::shared_ptr<JobRecord>& job) {
        workflow::RunResult result;
        workflow::ShelfRun shelf;
        {
            // A preview planning on this disc finishes first; later ones
            // open it again.
            std::lock_guard<std::mutex> use(job->opened->use);
            const kestrin::PrivateFolder folder;
            Observer observer(*this, *job);
            if (!folder.ok()) {
                // Sent as an error line, so that the page sees it and it becomes the job's reason.
                observer.OnLine(workflow::LineKind::Error, folder.error(), 0);
                result.status = workflow::RunResult::Status::Failed;
            } else {
                workflow::RunSettings settings;
                settings.program = options.program;
                // What was asked, as the log records it: the page's request.
                settings.options = {"request: " + workflow::RequestToJson(job->request)};
                // As the command says them before its run.
                for (const std::string& line : workflow::CompleteLines(job->plan, false))
                    observer.OnLine(workflow::LineKind::Said, line, 0);
                for (const std::string& warning : job->plan.warnings)
                    observer.OnLine(workflow::LineKind::Warning, warning, 0);
                result = workflow::RunDiscPlan(*job->opened->session, job->plan, settings, folder, job->control,
                                               observer, shelf);
            }
        }
        // The disc's lock and the private folder were given up with the block above, so the job
        // that Schedule starts next does not wait for them.
        std::lock_guard<std::mutex> lock(mutex);
        job->summary = result.summary;
        switch (result.status) {
            case workflow::RunResult::Status::Done:
                job->state = State::Done;
                // The last report may have fallen short of the whole.
                job->fraction = 1;
                break;
            case workflow::RunResult::Status::Stopped:
                job->state = State::Stopped;
                // Takes the place of an error line's reason: a stopped job says that it was
                // stopped.
                job->reason = std::string("stopped; no partial file was left") +
                              (result.wroteFiles ? " (the files written before are complete)" : "");
                break;
            case workflow::RunResult::Status::Failed:
                job->state = State::Failed;
                if (job->reason.empty()) job->reason = "the rip failed";
                break;
        }
        job->pace = nullptr;
        for (const std::string& log : shelf.logsWritten) {
            // Kept apart from the job so that a log can be verified by its path too. With several
            // logs the job names the last.
            logsWritten.insert(log);
            job->logWritten = log;
        }
        PublishState(*job);
        // After the state has changed, for a job still marked running would hold its disc against
        // the next. The end is published first, so the page hears of it before the next job's
        // start.
        Schedule();
    }

    // With the mutex held; null for an id the desk does not have, or a preview it has dropped.
    std::shared_ptr<JobRecord> Find(const std::string& id) const {
        auto found = jobs.find(id);
        return found == jobs.end() ? nullptr : found->second;
    }
};

WorkflowJobs::WorkflowJobs(DeskOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

WorkflowJobs::~WorkflowJobs() { Close(); }

// Stops what runs and waits for it. Queued jobs keep their state but are not started any more. A
// second call, as from the destructor, finds no thread left to join.
void WorkflowJobs::Close() {
    std::vector<std::shared_ptr<JobRecord>> all;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->closing = true;
        for (auto& [id, job] : impl_->jobs) {
            if (job->state == State::Running || job->state == State::Paused) job->control.Stop();
            all.push_back(job);
        }
    }
    // Without the mutex: a run that ends takes it in RunJob, and joining with it held would wait
    // for ever. Threads of jobs that ended earlier are joined here too.
    for (const std::shared_ptr<JobRecord>& job : all)
        if (job->thread.joinable()) job->thread.join();
}

// The sink is not owned: it must live as long as jobs may publish, or be replaced by null first.
void WorkflowJobs::SetEvents(EventSink* events) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->events = events;
}

// Goes from cheap checks to dear ones: the request's form, the gate, the system's spelling of
// paths, and just then the disc and its plan. The gate is asked before the paths are converted,
// since it is given them as the page wrote them. A refusal at any step leaves no job behind.
Reply WorkflowJobs::Submit(const json& document, const PathGate& gate) {
    // "run" is the desk's, the rest the workflow's request.
    json requestJson = document;
    bool run = false;
    if (requestJson.is_object() && requestJson.contains("run")) {
        if (!requestJson["run"].is_boolean()) return ErrorReply(400, "\"run\" is true or false");
        run = requestJson["run"].get<bool>();
        requestJson.erase("run");
    }
    workflow::RipRequest request;
    std::string error;
    if (!workflow::RequestFromJson(requestJson.dump(-1, ' ', false, json::error_handler_t::replace), &request,
                                   &error))
        return ErrorReply(400, error);
    // Copied before the paths are converted, so that running again sends the page's own UTF-8
    // spelling.
    const workflow::RipRequest asked = request;
    // Also what makes front() below valid, as the list may be empty.
    if (request.discs.size() != 1 || request.recursive)
        return ErrorReply(400, "a job rips one disc: \"discs\" names one, and \"recursive\" is false");
    const std::string disc = request.discs.front();
    if (!gate(disc)) return ErrorReply(403, "not a disc the page opened or was shown: " + Readable(disc));
    if (request.output.empty())
        return ErrorReply(400, "\"output\" names where the files go: a folder (ending in /) or a pattern, absolute");
    if (!WritablePattern(request.output, gate))
        return ErrorReply(403, "the files would go outside the folders the page was shown: " + Readable(request.output));
    // An empty log and the mark for a log beside the files are no paths of their own, so there is
    // nothing to ask the gate.
    if (!request.log.empty() && request.log != workflow::kLogBesideFiles && !WritablePattern(request.log, gate))
        return ErrorReply(403, "the log would go outside the folders the page was shown: " + Readable(request.log));
    if (!ToNative(&request.discs.front()) || !ToNative(&request.output) ||
        (request.log != workflow::kLogBesideFiles && !ToNative(&request.log)))
        return ErrorReply(400, "a path that is no name in this system's code page");
    workflow::PlanRefusal refusal;
    if (!workflow::CheckRequest(request, &refusal)) return ErrorReply(400, Readable(refusal.message));

    auto job = std::make_shared<JobRecord>();
    {
        // Lives until the end of this block: planning reads the disc, and the desk's mutex is
        // taken later without this lock held.
        std::unique_lock<std::mutex> use;
        job->opened = impl_->DiscFor(request.discs.front(), &error, &use);
        if (!job->opened) return ErrorReply(422, Readable(error));
        if (!workflow::PlanDisc(*job->opened->session, request, impl_->planFolder, workflow::ShelfRun{}, &job->plan,
                                &refusal))
            return ErrorReply(refusal.badRequest ? 400 : 409, Readable(refusal.message));
        job->disc = job->opened->session->source();
        job->planJson = PlanJson(job->plan);
    }
    job->request = request;
    job->asked = json::parse(workflow::RequestToJson(asked));
    // Copied now because the record's plan belongs to the run once it has started; the replies
    // read this copy and planJson instead.
    job->plannedLog = job->plan.logPath;
    job->partCount = job->plan.files.size();
    for (const workflow::PlannedFile& file : job->plan.files) {
        // The length is summed over all the plan's files, but just those to be written are
        // counted: 5 files with 2 kept give partCount 5 and fileCount 3.
        job->mediaMs += file.mediaMs;
        if (!file.keep && !file.dropped) ++job->fileCount;
    }
    // Filling the record needed no lock, since no other thread could reach it before it enters the
    // map here.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    job->id = "j" + std::to_string(impl_->next++);
    impl_->jobs[job->id] = job;
    impl_->order.push_back(job->id);
    if (run) {
        job->state = State::Queued;
        impl_->PublishState(*job);
        impl_->Schedule();
    }
    // Comes after the choice to run, so a job queued or started at once does not count as a
    // preview.
    impl_->DropPreviews();
    // The state is read after Schedule, so a job asked to run may already answer "running".
    return Reply{201, {{"id", job->id}, {"state", StateKey(job->state)}, {"plan", job->planJson}}};
}

Reply WorkflowJobs::List() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    json list = json::array();
    for (const std::string& id : impl_->order) {
        const JobRecord& job = *impl_->jobs.at(id);
        // Previews are left out; they can still be asked for by id.
        if (job.state != State::Planned) list.push_back(impl_->Brief(job));
    }
    return Reply{200, {{"jobs", list}, {"available", true}}};
}

// Answers in any state, from the JSON made when the job was planned, so a running job's plan is
// not touched.
Reply WorkflowJobs::Plan(const std::string& id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto job = impl_->Find(id);
    if (!job) return ErrorReply(404, "no such job");
    return Reply{200, {{"id", id}, {"state", StateKey(job->state)}, {"plan", job->planJson}}};
}

Reply WorkflowJobs::Job(const std::string& id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto job = impl_->Find(id);
    if (!job) return ErrorReply(404, "no such job");
    json out = impl_->Brief(*job);
    // The parts that can grow long are given here and not in the brief form that lists and events
    // carry.
    out["lines"] = job->lines;
    out["summary"] = job->summary;
    out["request"] = job->asked;
    out["plan"] = job->planJson;
    return Reply{200, out};
}

// The mutex is held from the check of the state to the change, so a run cannot end in between. An
// action that does not fit the state answers 409 and changes nothing.
Reply WorkflowJobs::Control(const std::string& id, JobAction action) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto job = impl_->Find(id);
    if (!job) return ErrorReply(404, "no such job");
    const State was = job->state;
    auto refuse = [&](const char* verb) {
        return ErrorReply(409, std::string("a job that is ") + StateKey(was) + " cannot be " + verb);
    };
    switch (action) {
        case JobAction::Run:
            // A job's plan is run once: a job that ended is asked for again
            // (with skip_complete to keep what it wrote).
            if (was != State::Planned) return refuse("run");
            job->state = State::Queued;
            impl_->PublishState(*job);
            impl_->Schedule();
            break;
        case JobAction::Stop:
            if (was == State::Queued) {
                // No thread exists to report the end, so it is set here. Schedule need not be
                // called: a job still queued waits behind a running or paused one, whose end calls
                // it.
                job->state = State::Stopped;
                job->reason = "stopped before it began";
                impl_->PublishState(*job);
            } else if (was == State::Running || was == State::Paused) {
                // The run ends as soon as it sees it, and says so.
                job->control.Stop();
            } else {
                return refuse("stopped");
            }
            break;
        case JobAction::Pause:
            if (was != State::Running) return refuse("paused");
            // From here Progress drops the run's reports, and pausedAt lets ElapsedSeconds stand
            // still.
            job->control.Pause();
            job->state = State::Paused;
            job->pausedAt = Clock::now();
            impl_->PublishState(*job);
            break;
        case JobAction::Resume:
            if (was != State::Paused) return refuse("resumed");
            job->control.Resume();
            // The finished pause moves into pausedFor as the state leaves Paused, so
            // ElapsedSeconds takes it off once and not twice.
            job->pausedFor += Clock::now() - job->pausedAt;
            job->state = State::Running;
            impl_->PublishState(*job);
            break;
    }
    return Reply{200, impl_->Brief(*job)};
}

// Takes a job's id or a log's path and checks the files against the log on the caller's thread.
// The desk's mutex is held just to look up the path, not while files are decoded, so jobs go on
// meanwhile.
Reply WorkflowJobs::Verify(const json& body, const PathGate& gate) {
    std::string path;
    if (body.contains("job")) {
        if (!body["job"].is_string()) return ErrorReply(400, "\"job\" is a job's id");
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const auto job = impl_->Find(body["job"].get<std::string>());
        if (!job) return ErrorReply(404, "no such job");
        // Two refusals for two cases: a job that planned no log will not have one, while one that
        // planned it may have it later.
        if (job->plannedLog.empty()) return ErrorReply(409, "the job writes no rip log");
        if (job->logWritten.empty()) return ErrorReply(409, "the job has not written its log (yet)");
        path = job->logWritten;
    } else if (body.contains("log") && body["log"].is_string()) {
        const std::string shown = body["log"].get<std::string>();
        // Two spellings are needed: path in the system's own, to match logsWritten and read the
        // file, and shown as the page sent it, for the gate.
        path = shown;
        if (!ToNative(&path)) return ErrorReply(400, "a path that is no name in this system's code page");
        bool ours;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            ours = impl_->logsWritten.count(path) > 0;
        }
        if (!ours && !gate(shown)) return ErrorReply(403, "not a log a job wrote nor a path the page was shown");
    } else {
        return ErrorReply(400, "\"log\" names the rip log, or \"job\" the job that wrote one");
    }
    workflow::RipLog log;
    std::string error;
    if (!workflow::ReadRipLog(path, &log, &error)) return ErrorReply(422, "cannot verify: " + Readable(error));
    const std::string folder = fs::path(path).parent_path().string();
    const std::string refusal = workflow::LogRefusal(log, folder, false);
    if (!refusal.empty()) return ErrorReply(422, "cannot verify " + Readable(path) + ": " + Readable(refusal));
    // Asked before the first file, so a missing converter is one clear answer and not a list of
    // files.
    if (!kestrin::ConverterAvailable()) return ErrorReply(503, "cannot verify: the converter cannot be loaded");
    size_t differing = 0;
    json files = json::array();
    for (const workflow::VerifyResult& result : workflow::Verify(log, folder, workflow::DecodedSums)) {
        const bool match = result.status == workflow::VerifyResult::Status::Match;
        // Whatever is not a match counts as differing, whichever other status it has.
        differing += match ? 0 : 1;
        json entry = {{"status", workflow::VerifyStatusKey(result.status)},
                      {"detail", result.detail.empty() ? json(nullptr) : json(Readable(result.detail))}};
        workflow::PutPath(entry, "file", result.path);
        files.push_back(entry);
    }
    const std::string unfinished = workflow::UnfinishedRun(log);
    // Differing files weigh more than an unfinished run: 12 files with 2 differing say "differs"
    // with 10 matched, even when the run was cut short, and "unfinished" still carries its text.
    json out = {{"status", differing ? "differs" : unfinished.empty() ? "match" : "unfinished"},
                {"files", files},
                {"matched", files.size() - differing},
                {"differing", differing},
                {"unfinished", unfinished.empty() ? json(nullptr) : json(Readable(unfinished))}};
    workflow::PutPath(out, "log", path);
    return Reply{200, out};
}

Reply WorkflowJobs::Formats() {
    json formats = json::array();
    // Copied from the workflow's own table, so a format added there shows up without a change
    // here. "copies" is true when the format names a codec it can copy.
    for (const workflow::OutputFormat* format : workflow::OutputFormats())
        formats.push_back({{"extension", format->extension},
                           {"name", format->name},
                           {"lossless", format->lossless},
                           {"tags", format->carriesTags},
                           {"copies", format->copiesCodec != 0},
                           {"max_channels", format->maxChannels},
                           {"min_kbps", format->minKbps},
                           {"max_kbps", format->maxKbps}});
    return Reply{200, {{"formats", formats}}};
}

// True while a job is queued, running or paused. Previews and ended jobs do not count.
bool WorkflowJobs::Busy() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& [id, job] : impl_->jobs)
        if (Active(job->state)) return true;
    return false;
}

}  // namespace gui
