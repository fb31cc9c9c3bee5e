// kestrin verify LOG: decodes every file a rip log names and compares its
// length, MD5 and CRC32 with the log's, and its bytes with the logged
// SHA-256; one line for each file that differs or is missing, exit 0 when
// all match and 1 when one does not or the logged run did not finish. A log
// that cannot be read, was cut short, or cannot vouch for its files (see
// LogRefusal) is refused with exit 2 before any file is opened.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "cli.h"
#include "workflow/json_paths.h"
#include "messages.h"
#include "interface/engine.h"
#include "workflow/rip_log.h"

namespace cli {

using namespace workflow;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The line for a file that does not match.
std::string Line(const VerifyResult& result) {
    switch (result.status) {
        case VerifyResult::Status::Match: return result.path + ": matches";
        case VerifyResult::Status::Missing: return result.path + ": missing";
        case VerifyResult::Status::NotRegular:
        case VerifyResult::Status::Unreadable: return result.path + ": " + result.detail;
        case VerifyResult::Status::LengthDiffers: return result.path + ": the length differs: " + result.detail;
        case VerifyResult::Status::ChecksumDiffers: return result.path + ": audio differs: " + result.detail;
        case VerifyResult::Status::BytesDiffer:
            return result.path + ": audio matches, file bytes differ (tags changed?): " + result.detail;
    }
    return result.path;
}

}  // namespace

int RunVerify(const VerifyOptions& options) {
    RipLog log;
    std::string error;
    if (!ReadRipLog(options.log, &log, &error)) return Fail("cannot verify: " + error, kExitBadArguments);
    const std::string folder = fs::path(options.log).parent_path().string();
    const std::string refusal = LogRefusal(log, folder, options.allowOutside);
    if (!refusal.empty()) return Fail("cannot verify " + options.log + ": " + refusal, kExitBadArguments);
    if (!kestrin::ConverterAvailable())
        return Fail("cannot verify: the converter (libcorvane.so.0) cannot be loaded", kExitFailed);
    const std::vector<VerifyResult> results = Verify(log, folder, DecodedSums);
    const std::string unfinished = UnfinishedRun(log);
    size_t differing = 0;
    json files = json::array();
    for (const VerifyResult& result : results) {
        const bool match = result.status == VerifyResult::Status::Match;
        differing += match ? 0 : 1;
        if (options.common.json) {
            json entry = {{"status", VerifyStatusKey(result.status)},
                          {"detail", result.detail.empty() ? json(nullptr) : json(result.detail)}};
            PutPath(entry, "file", result.path);
            files.push_back(entry);
        } else if (!match) {
            Say(Line(result));
        } else {
            Step(result.path + ": matches");
        }
    }
    if (options.common.json) {
        json summary = {{"schema", 1},
                        {"status", differing ? "differs" : unfinished.empty() ? "match" : "unfinished"},
                        {"files", files},
                        {"matched", results.size() - differing},
                        {"differing", differing}};
        PutPath(summary, "log", options.log);
        std::printf("%s\n", summary.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    }
    if (differing)
        return Fail(std::to_string(differing) + " of " + std::to_string(results.size()) +
                        (results.size() == 1 ? " file differs" : " files differ") + " from the log " + options.log,
                    kExitFailed);
    if (!unfinished.empty()) return Fail(options.log + ": " + unfinished, kExitFailed);
    if (!options.common.json)
        Say(results.size() == 1 ? "the file matches the log"
                                : "all " + std::to_string(results.size()) + " files match the log");
    return kExitOk;
}

}  // namespace cli
