// The job endpoints' other side: whatever turns a request document into a
// plan and runs it. The server checks the caller (token, Origin, JSON body)
// and hands the parsed document over; the desk answers with a status and a
// JSON body and reports progress through the EventSink it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace gui {

// An answer to the page: HTTP status and JSON body.
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

Reply ErrorReply(int status, const std::string& message);

// Where a desk publishes what the page should see (an event's type such as
// "job", and its data); safe from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void Publish(const std::string& type, const nlohmann::json& data) = 0;
};

// Whether a path is one the page was shown (folder browser, drives, discs
// named on the command line): the only paths a job may read or write.
using PathGate = std::function<bool(const std::string& path)>;

enum class JobAction { Run, Stop, Pause, Resume };

class JobDesk {
public:
    virtual ~JobDesk() = default;
    // POST /api/jobs: a request document; 201 with {"id": ...} and its plan.
    // Every path in it must pass gate (403 otherwise).
    virtual Reply Submit(const nlohmann::json& request, const PathGate& gate) = 0;
    // GET /api/jobs: every job with its state.
    virtual Reply List() = 0;
    // GET /api/jobs/ID/plan: the files the job would write, their names.
    virtual Reply Plan(const std::string& id) = 0;
    // GET /api/jobs/ID: the job with its log lines and summary.
    virtual Reply Job(const std::string& id) = 0;
    // POST /api/jobs/ID/run, /stop, /pause, /resume.
    virtual Reply Control(const std::string& id, JobAction action) = 0;
    // POST /api/verify: a rip log's files checked against it. The log is
    // one a job of this desk wrote, or its path passes gate.
    virtual Reply Verify(const nlohmann::json& body, const PathGate& gate) = 0;
    // GET /api/formats: the formats a job may write.
    virtual Reply Formats() = 0;
    // Whether a job runs: the server does not end for idleness meanwhile.
    virtual bool Busy() const = 0;
};

// A desk that runs nothing: every job endpoint answers 501 (the server's
// own tests use it).
class UnavailableJobs : public JobDesk {
public:
    Reply Submit(const nlohmann::json& request, const PathGate& gate) override;
    Reply List() override;
    Reply Plan(const std::string& id) override;
    Reply Job(const std::string& id) override;
    Reply Control(const std::string& id, JobAction action) override;
    Reply Verify(const nlohmann::json& body, const PathGate& gate) override;
    Reply Formats() override;
    bool Busy() const override { return false; }
};

}  // namespace gui
