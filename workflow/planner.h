// The plan of a rip: from a request (request.h) and an opened disc, every
// file with its final name, title, chapters, stream, copy or encode and
// length, its chapter groups, warnings and the files --skip-existing keeps,
// all checked before the library reads a sector: names, existing files,
// folders, the private folder, room and the log's place. Each refusal is
// one line for the person.
#pragma once

#include <map>
#include <set>
#include <string>

#include "workflow/disc_session.h"
#include "workflow/request.h"
#include "workflow/rip_plan.h"

namespace workflow {

// Why a request cannot go ahead: one line, and whether the request itself
// is at fault (the command's exit 2) or the disc and the files there are
// (exit 1).
struct PlanRefusal {
    std::string message;
    bool badRequest = true;
};

// What the discs of one run have written so far, which a later disc of the
// run never replaces: the files (--force replaces what was there before the
// run) and the logs.
struct ShelfRun {
    std::set<std::string> filesWritten;
    std::set<std::string> logsWritten;
    std::map<std::string, std::string> discFolders;  // a folder the run wrote into -> its disc's fingerprint
};

// The file name pattern the request gives: its output, or the default one,
// where an output that ends in a folder separator is a folder for the
// default names (split chapters take the disc's name, so that the playlist
// is named after it).
std::string OutputPattern(const RipRequest& request);

// What can be checked before any disc is opened: the pattern names a format
// the converter takes, with settings it takes, and tags of plain keys.
bool CheckRequest(const RipRequest& request, PlanRefusal* refusal);

// Plans request on disc. runFolder: the run's private folder, whose room is
// checked. Each disc gets folders of its own: when the folder its name gives
// ({disc} in the output's folders) holds files of another disc, an earlier
// one of the run or one whose rip log lies there, this disc's folder is
// "{disc}-{disc_id}" instead, with a warning that says so. False, with
// *refusal, when the rip cannot go ahead.
bool PlanDisc(const DiscSession& disc, const RipRequest& request, const kestrin::PrivateFolder& runFolder,
              const ShelfRun& shelf, RipPlan* plan, PlanRefusal* refusal);

// Checks a plan again as it stands, a host's edits included: each file's
// name, folder and existing file, two files never at one name, and the log.
// False, with *refusal, when it cannot run as it is.
bool CheckPlan(RipPlan* plan, const kestrin::PrivateFolder& runFolder, PlanRefusal* refusal);

// The name the file is expected to end up with, as a dry run tells it.
std::string FinalName(const PlannedFile& file, const RipPlan& plan);

// The lines of the files --skip-existing found complete: "Skipped X:
// already complete", or "Kept X: ..." for one of a group ripped again
// ("Would ..." before a dry run).
std::vector<std::string> CompleteLines(const RipPlan& plan, bool dryRun);

// The plan as a dry run shows it: "title 1, whole title, stream 1 (...),
// 1:02 -> FILE, copy" for each file the run writes.
std::vector<std::string> PlanLines(const RipPlan& plan);

}  // namespace workflow
