// The job desk on the rip workflow (workflow/): a request document becomes
// a plan (workflow::PlanDisc) on a disc the desk opened, and a job; a job
// that is run goes through workflow::RunDiscPlan on a thread of the desk's,
// with a run control of its own, and tells the page what happens through
// "job" events. Jobs on one disc run one after another, in the order they
// were asked for; jobs on different discs go side by side. docs/gui.md
// says what the endpoints answer and what the events carry.
#pragma once

#include <memory>
#include <string>

#include "gui/jobs.h"

namespace gui {

struct DeskOptions {
    std::string program;  // "kestrin 0.1.0", for the rip logs
    unsigned keepPreviews = 8;  // planned jobs never run that are kept for Plan(id)
    int progressEveryMs = 250;  // at most one progress event per job this often
    // For tests: each run is held up this long at each new percent, so that
    // a stop or a pause meets it under way.
    int progressDelayMs = 0;
};

class WorkflowJobs : public JobDesk {
public:
    explicit WorkflowJobs(DeskOptions options = {});
    // Stops every job that runs and waits for their threads.
    ~WorkflowJobs() override;
    WorkflowJobs(const WorkflowJobs&) = delete;
    WorkflowJobs& operator=(const WorkflowJobs&) = delete;

    // Where the jobs' events go (null: nowhere).
    void SetEvents(EventSink* events);
    // Stops every job that runs, waits for them and starts no other.
    void Close();

    Reply Submit(const nlohmann::json& request, const PathGate& gate) override;
    Reply List() override;
    Reply Plan(const std::string& id) override;
    Reply Job(const std::string& id) override;
    Reply Control(const std::string& id, JobAction action) override;
    Reply Verify(const nlohmann::json& body, const PathGate& gate) override;
    Reply Formats() override;
    bool Busy() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the files of pattern (an output pattern or a log name) may be
// written where it points: an absolute path whose folder, the part before
// any name field, is one gate allows, or lies below one through folders
// that are plain names (no ".", "..", or links) and may not exist yet.
bool WritablePattern(const std::string& pattern, const PathGate& gate);

}  // namespace gui
