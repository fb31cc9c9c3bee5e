// The plan of a rip as data: which files it writes, from which title,
// chapters and stream, under which names, in which groups, with its
// warnings and the files --skip-existing keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "workflow/disc_session.h"
#include "workflow/output_formats.h"
#include "workflow/request.h"
#include "workflow/rip_log.h"
#include "workflow/track_options.h"

namespace workflow {

struct ChapterRange {
    uint32_t first = 0;  // 0: the whole title
    uint32_t last = 0;
};

// One file the rip writes.
struct PlannedFile {
    const TitleRecords* title = nullptr;
    uint32_t stream = 0;  // 1-based
    ChapterRange chapters;
    std::string destination;  // what the user asked for
    std::string target;       // the name the rip is expected to take (the free one beside an existing file);
                              // the run reports the one it took
    bool exists = false;
    uint32_t trackNumber = 0;  // chapter files: the chapter's number
    uint32_t totalTracks = 0;
    std::string trackTitle;    // chapter files: the chapter's title
    uint64_t mediaMs = 0;
    int group = -1;            // the chapter group the file is written by, if any
    size_t order = 0;          // its place in the plan before --skip-existing took files out
    bool keep = false;         // --skip-existing: complete as it is, in a group ripped again for the files
                               // it lacks; the group's new copy of it is dropped
    std::string notComplete;   // --skip-existing: why the file there is not complete
    bool dropped = false;      // taken out by a host from a group that rips it anyway: its copy goes
};

// A planned file that --skip-existing found complete, with the sums of its
// decoded audio.
struct CompleteFile {
    PlannedFile file;
    AudioSums sums;
    std::string reason;  // why it is taken for complete: "the rip log L vouches for it", ...
};

// Files of one title and stream that are ripped chapter by chapter and
// converted together: the chapter files of a split, or one file with
// chapter marks or a cue sheet.
struct RipGroup {
    size_t firstFile = 0;
    size_t fileCount = 0;
    uint32_t firstChapter = 0, lastChapter = 0;
    std::string destination;  // -o for this title and stream, before chapter names
};

// A plan is data: a host may show it, drop files from it or rename them
// (destination) before it runs; the run checks it again (CheckPlan) before
// it reads a sector.
struct RipPlan {
    RipRequest request;   // as it applies to the disc: the album tag defaults to the disc's name
    TrackOptions track;   // the request's tags, names, depth and cue sheet, as the files' headers take them
    std::string logPath;  // where the run's log goes; empty: none
    const OutputFormat* format = nullptr;
    std::vector<PlannedFile> files;
    std::vector<RipGroup> groups;
    std::vector<std::string> warnings;
    std::vector<std::string> chapterNames;
    std::vector<CompleteFile> complete;  // --skip-existing: found complete (kept ones of ripped groups too)
};

// The request's settings as the plan's pieces ask for them.
inline bool Forces(const RipPlan& plan) { return plan.request.existing == RipRequest::Existing::Force; }
inline bool KeepsBoth(const RipPlan& plan) { return plan.request.existing == RipRequest::Existing::KeepBoth; }
inline bool SkipsComplete(const RipPlan& plan) { return plan.request.skipComplete; }
inline bool Splits(const RipPlan& plan) { return plan.request.shape == RipRequest::Shape::FilePerChapter; }

// Takes file out of the plan, as a host that edits it does: a file ripped
// on its own (or as a chapter group of its own) goes from the list; a
// chapter file of a split, which its group rips with the others, is marked
// dropped, and its copy goes once made.
void DropFile(RipPlan* plan, size_t file);

// "A" or "A-B"; false when text is neither.
bool ParseChapterRange(const std::string& text, ChapterRange* range);

std::string ChaptersText(const ChapterRange& range);

// The folders the plan's files go in that do not exist yet, deepest
// first: the run makes them, and a run that ends without its files takes
// away those it left empty (RemoveEmptyFolders).
std::vector<std::filesystem::path> FoldersToMake(const RipPlan& plan);
void RemoveEmptyFolders(const std::vector<std::filesystem::path>& folders);

}  // namespace workflow
