// kestrin locate: the VOB files a title or chapter lies in, with byte
// offsets, and where it starts in playing time within its first file.
#include <kestrin/kestrin.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli.h"
#include "workflow/disc_session.h"
#include "workflow/result_messages.h"

namespace cli {

namespace {

using nlohmann::json;

// The look-up's records: the first holds the start offset in its file, the
// last the end offset in its file (the same file when the range lies in
// one), and those between stand for files the range covers whole.
const char* RecordRole(uint32_t index, uint32_t count) {
    // The start is tested first, so a lone record is the "start". With three records the roles
    // come out as "start", "whole", "end"; with two there is no "whole".
    if (index == 0) return "start";
    if (index + 1 == count) return "end";
    return "whole";
}

}  // namespace

// Checks the title and chapter against the disc, then makes two look-ups, one for the records and
// one for the time. Nothing is printed until both have worked, so a failure leaves no half answer
// on standard output. A number the disc does not have ends with kExitBadArguments, a failing disc
// or look-up with kExitFailed.
int RunLocate(const LocateOptions& options) {
    std::string error;
    std::unique_ptr<DiscSession> disc = DiscSession::Open(options.disc, &error);
    if (!disc) return Fail(error, kExitFailed);
    const uint32_t titles = disc->TitleCount();
    if (options.title < 1 || options.title > titles)
        return Fail("title " + std::to_string(options.title) + " does not exist (the disc has " +
                        std::to_string(titles) + " titles)",
                    kExitBadArguments);
    // Titles count from 1 and the vector from 0. The range check above has to come first: for
    // title 0 the subtraction would wrap.
    const TitleRecords& title = disc->Titles()[options.title - 1];
    if (!title.usable())
        return Fail("title " + std::to_string(options.title) + " was discarded by the scan", kExitBadArguments);
    // Chapter 0 stands for the whole title and passes this test, as 0 is not greater than any
    // size.
    if (options.chapter > title.chapters.size())
        return Fail("title " + std::to_string(options.title) + " has " + std::to_string(title.chapters.size()) +
                        " chapters; there is no chapter " + std::to_string(options.chapter),
                    kExitBadArguments);

    std::vector<VobLocation> records;
    uint32_t result = disc->disc().Locate(options.title, options.chapter, &records);
    if (result != KESTRIN_OK) return Fail("locate failed: " + disc->DescribeFailure(result), kExitFailed, result);
    const uint32_t count = static_cast<uint32_t>(records.size());
    // records[0] is read below, so an empty answer has to end here.
    if (count < 1) return Fail("locate gave no VOB file", kExitFailed);
    uint8_t hms[3] = {0, 0, 0};
    result = disc->disc().LocateTime(options.title, options.chapter, hms);
    if (result != KESTRIN_OK)
        return Fail("time locate failed: " + disc->DescribeFailure(result), kExitFailed, result);
    char start[32];
    std::snprintf(start, sizeof start, "%u:%02u:%02u", hms[0], hms[1], hms[2]);
    const std::string firstFile = FieldText(records[0].szSour);

    if (options.common.json) {
        json files = json::array();
        for (uint32_t i = 0; i < count; ++i)
            files.push_back(
                {{"file", FieldText(records[i].szSour)}, {"offset", records[i].dwPos}, {"role", RecordRole(i, count)}});
        // start_time and start_seconds give the same moment: 1, 2 and 5 in hms become "1:02:05"
        // and 3725.
        const json document = {{"title", options.title},
                               {"chapter", options.chapter},
                               {"start_time", start},
                               {"start_seconds", hms[0] * 3600 + hms[1] * 60 + hms[2]},
                               {"records", files}};
        // With the replace handler a name that is not valid UTF-8 gets a substitute character; the
        // default handler would throw.
        std::printf("%s\n", document.dump(2, ' ', false, json::error_handler_t::replace).c_str());
        return kExitOk;
    }
    const std::string what =
        options.chapter ? "Title " + std::to_string(options.title) + ", chapter " + std::to_string(options.chapter)
                        : "Title " + std::to_string(options.title);
    std::printf("%s starts at %s into %s\n", what.c_str(), start, firstFile.c_str());
    for (uint32_t i = 0; i < count; ++i) {
        const std::string file = FieldText(records[i].szSour);
        const std::string role = RecordRole(i, count);
        // The text shows no offset for a file covered whole, while the JSON above gives dwPos for
        // each record.
        if (role == "whole")
            std::printf("  %s  whole file\n", file.c_str());
        else
            std::printf("  %s  %s at byte %u\n", file.c_str(), role.c_str(), records[i].dwPos);
    }
    return kExitOk;
}

}  // namespace cli
