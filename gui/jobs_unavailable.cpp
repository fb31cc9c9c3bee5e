/*
 * Answers for a desk that runs nothing, and builds the error reply, {"error": message}, that the
 * server's own refusals are made of too.
 */
#include "gui/jobs.h"

namespace gui {

Reply ErrorReply(int status, const std::string& message) {
    return Reply{status, {{"error", message}}};
}

namespace {
constexpr char kNotYet[] = "ripping from the page is not available yet: use kestrin rip";
}

Reply UnavailableJobs::Submit(const nlohmann::json&, const PathGate&) { return ErrorReply(501, kNotYet); }
// Answers 200 rather than 501, since /api/state carries this body as well; the page learns from
// available that nothing can run.
Reply UnavailableJobs::List() { return Reply{200, {{"jobs", nlohmann::json::array()}, {"available", false}}}; }
Reply UnavailableJobs::Plan(const std::string&) { return ErrorReply(501, kNotYet); }
Reply UnavailableJobs::Job(const std::string&) { return ErrorReply(501, kNotYet); }
Reply UnavailableJobs::Control(const std::string&, JobAction) { return ErrorReply(501, kNotYet); }
Reply UnavailableJobs::Verify(const nlohmann::json&, const PathGate&) { return ErrorReply(501, kNotYet); }
Reply UnavailableJobs::Formats() { return Reply{200, {{"formats", nlohmann::json::array()}}}; }

}  // namespace gui
