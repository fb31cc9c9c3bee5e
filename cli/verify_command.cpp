// kestrin verify LOG: decodes every file a rip log names and compares its
// length, MD5 and CRC32 with the log's; one line for each file that differs
// or is missing, exit 0 when all match and 1 when one does not. A log that
// cannot be read, or was cut short, is refused with exit 2.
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

const char* StatusKey(VerifyResult::Status status) {
    switch (status) {
        case VerifyResult::Status::Match: return "match";
        case VerifyResult::Status::Missing: return "missing";
        case VerifyResult::Status::Unreadable: return "unreadable";
        case VerifyResult::Status::LengthDiffers: return "length_differs";
        case VerifyResult::Status::ChecksumDiffers: return "checksum_differs";
    }
    return "unknown";
}

// The line for a file that does not match.
std::string Line(const VerifyResult& result) {
    switch (result.status) {
        case VerifyResult::Status::Match: return result.path + ": matches";
        case VerifyResult::Status::Missing: return result.path + ": missing";
        case VerifyResult::Status::Unreadable: return result.path + ": " + result.detail;
        case VerifyResult::Status::LengthDiffers: return result.path + ": the length differs: " + result.detail;
        case VerifyResult::Status::ChecksumDiffers: return result.path + ": the audio differs: " + result.detail;
    }
    return result.path;
}

}  // namespace

int RunVerify(const VerifyOptions& options) {
    RipLog log;
    std::string error;
    if (!ReadRipLog(options.log, &log, &error)) return Fail("cannot verify: " + error, kExitBadArguments);
    if (!log.files.empty() && !kestrin::ConverterAvailable())
        return Fail("cannot verify: the converter (libcorvane.so.0) cannot be loaded", kExitFailed);
    const std::vector<VerifyResult> results =
        Verify(log, fs::path(options.log).parent_path().string(), DecodedSums);
    size_t differing = 0;
    json files = json::array();
    for (const VerifyResult& result : results) {
        const bool match = result.status == VerifyResult::Status::Match;
        differing += match ? 0 : 1;
        if (options.common.json) {
            json entry = {{"status", StatusKey(result.status)},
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
                        {"status", differing ? "differs" : "match"},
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
    if (!options.common.json)
        Say(results.empty() ? "the log names no file" : results.size() == 1 ? "the file matches the log"
                                                                             : "all " + std::to_string(results.size()) +
                                                                                   " files match the log");
    return kExitOk;
}

}  // namespace cli
