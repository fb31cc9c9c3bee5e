// What a rip records of itself for its log (rip_log.h) and its --json
// summary: the run's facts (program, libraries, source, IFO digests,
// options), each file's facts (title, chapters, stream, codec, mode, the
// sums of its decoded audio, what the engine reported short), and the log,
// written at the run's end through the side-file writer.
//
// Where the log goes (planner.h): --log=FILE names it (the disc's name fields may be
// used: {disc}, {album}, {artist}, ...; a relative name is from the working
// folder). A bare --log puts kestrin.log in the folder of the plan's first
// file: without -o that is the disc's own folder, {disc}/kestrin.log, where
// its files go; with -o it is the folder -o names for the first file. The
// log names each file relative to its own folder when the file lies in or
// below it, by its full path otherwise. An existing log is never written
// over: the new one goes beside it (kestrin_.log) unless --force replaces
// the regular file that was there when the run began, as for cue sheets.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "workflow/rip_log.h"
#include "workflow/rip_plan.h"
#include "workflow/side_files.h"

namespace workflow {

// The libraries and their versions: the engine's disc reader (as built
// against: it has no version call) and what the converter says it runs on
// (loading the converter, which the log's checksums need anyway).
std::vector<std::pair<std::string, std::string>> LibraryVersions();

// The run's facts before any file: program (name and version), libraries,
// source, the MD5 of each IFO file and the options (the command line, or
// what the host says it asked).
RipLog RunFacts(const DiscSession& disc, const std::string& program, const std::vector<std::string>& options);

// What the engine said of a step that came out short (short_rip.h).
struct StepShortReport {
    bool reported = false;
    uint64_t damagedSectors = 0;
    std::string warning;
    bool group = false;      // the report is a chapter group's of several files
    uint32_t firstChapter = 0, lastChapter = 0;  // the group's
    // The sectors the step's rip passed over: each file is given those of
    // its own chapters.
    std::vector<kestrin::SectorGap> gaps;
};

// The facts of a planned file now at path: title, chapters (a whole title
// as 1 to its last chapter), stream, codec, mode, and its sums (known, or
// decoded now). False, with *error, when it does not decode whole.
bool FileFacts(const PlannedFile& file, const std::string& path, const RipPlan& plan, const AudioSums* known, const StepShortReport& report, RipLogFile* facts, std::string* error);

// The facts in JSON: those of a file into its summary entry (codec, audio
// sums, damaged_sectors, the damaged and skipped sector runs, the file's
// warnings), those of the run into the
// summary (program, libraries, source, options).
void PutFileFacts(nlohmann::json& entry, const RipLogFile* facts);
void PutRunFacts(nlohmann::json& summary, const RipLog& facts);

// Writes the log as path (creating its folder): over the file replaceable
// describes, else at the next free name, never over one of logsWritten (the
// logs of the run's earlier discs), to which it adds its own. *written is
// the name used, *replaced whether it went over the old one; false with
// *error.
bool WriteRunLog(const std::string& path, RipLog log, const FileStamp* replaceable, std::set<std::string>* logsWritten,
                 std::string* written, bool* replaced, std::string* error);

}  // namespace workflow
