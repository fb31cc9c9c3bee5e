// Rips that go chapter by chapter: one file per chapter (--split-chapters),
// and single files that carry chapter marks or a cue sheet. The engine's
// chapter group rip extracts each chapter once, in one pass, as the frames
// presented during it (a stream copy, or LPCM as WAVE) into the run's
// private folder, with where the chapter begins; the converter then decodes
// those files in order as one stream and cuts decoded outputs and marks at
// that sample (stream copies at whole frames), so the files joined are the
// whole title's audio sample for sample, and files, marks and cue points all
// sit at the chapter's time as `info` shows it.
//
// Nothing the title plays is left out: the audio of chapters the scan left
// out (too short to list) joins the chapter before them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "workflow/disc_session.h"
#include "workflow/name_fields.h"
#include "workflow/rip_log.h"
#include "workflow/short_rip.h"
#include "workflow/track_options.h"

namespace workflow {

// Where a chapter group's progress shows: part (the group's first part
// and on) at percent, in the phase given, writing file.
class PartProgress {
public:
    virtual void ReportSpan(uint32_t part, uint32_t percent, bool converting, const std::string& file) = 0;

protected:
    ~PartProgress() = default;
};

// Sectors of a title that its chapter list leaves out, after each chapter:
// up to the next listed chapter, or to the title's end after the last.
struct ChapterCoverage {
    std::vector<int64_t> leftOutAfter;  // index: chapter number - 1
    int64_t leftOutSectors = 0;
    uint64_t leftOutMs = 0;  // the title's time less its chapters'
};
ChapterCoverage CoverageOf(const TitleRecords& title);

// Where each listed chapter's audio lies on the title's timeline, as its
// file, marks and cue point have it: from its start by the engine's chapter
// times to the next listed chapter's start, so the audio of left-out
// chapters after it counts; the last runs to the title's end (a left-out
// tail by the records' time). When the title's VOBs cannot be opened, the
// records' chapter times end to end.
struct ChapterSpan {
    uint64_t startMs = 0;
    uint64_t lengthMs = 0;
};
std::vector<ChapterSpan> ChapterSpansOf(const DiscSession& disc, const TitleRecords& title);

// Whether a rip of chapters first to last (first 0: the whole title) into
// a file with this extension goes chapter by chapter rather than through
// one rip.
bool GoesChapterByChapter(const TitleRecords& title, uint32_t first, uint32_t last, bool split,
                          const std::string& extension, const TrackOptions& options);

// A warning for each chapter whose cut the records' times placed because
// its navigation packs' times did not hold.
std::vector<std::string> RecordCutWarnings(uint32_t title, const std::vector<kestrin::ChapterFile>& chapters);

// One line about the left-out chapters among first to last; empty if none.
std::string LeftOutWarning(const TitleRecords& title, uint32_t first, uint32_t last);

// The file of chapter c in a split of destination, whose title and stream
// values gives: the user's --name template in destination's folder with
// its extension, or FILE-NN.ext. False with *error set when the template
// does not expand.
bool ChapterDestination(const std::string& destination, const NameValues& values, uint32_t chapter,
                        const TrackOptions& options, const std::vector<std::string>& chapterNames, std::string* file,
                        std::string* error);

// --name's file for values: the expanded template in destination's folder,
// with destination's extension. False with *error set when it does not
// expand (a chapter field for a file that is no chapter's says so).
bool NameOneFile(const std::string& destination, const std::string& nameTemplate, const NameValues& values,
                 std::string* file, std::string* error);

// The cue sheet beside a rip's destination: FILE.cue.
std::string CueSheetPath(const std::string& destination);
// The playlist beside a split's files: FILE.m3u of its destination.
std::string PlaylistPath(const std::string& destination);

struct ChapterGroup {
    const DiscSession* disc = nullptr;
    const kestrin::PrivateFolder* folder = nullptr;  // the run's, for the chapters' files
    const TitleRecords* title = nullptr;
    uint32_t stream = 0;           // 1-based
    uint32_t first = 0, last = 0;  // chapters, 1-based, inclusive
    uint32_t firstPart = 0;        // the display's part of the first target
    std::vector<std::string> targets;     // one per chapter (a split), or one
    std::vector<std::string> shownNames;  // what the display calls each target (empty: the targets)
    std::vector<void*> headers;           // the avHeader of each target
    std::vector<std::string> chapterTitles;  // one per chapter
    PartProgress* display = nullptr;         // where the targets' progress shows (may be null)
    ShortRipTally* shorts = nullptr;         // where the chapters' short reports go
    std::function<void(const std::string&)> warn;  // the group's warnings, as they come (may be empty)
    // The run the group belongs to: its stop and pause reach this group's
    // extraction and conversion and no other run's. Null: the disc's own.
    kestrin::RunControl* control = nullptr;
};

struct ChapterGroupResult {
    uint32_t sampleRate = 0;
    std::vector<uint64_t> starts;  // where each chapter begins in the stream, in samples: the converter's cuts
    // The sectors the engine passed over in the step's rip (a single file's
    // too), on the title's timeline.
    std::vector<kestrin::SectorGap> gaps;
    // A single file's sums, taken beside the other conversions when the run
    // wants them (empty: take them at the finish); sumsError: why they
    // could not be.
    std::optional<AudioSums> sums;
    std::string sumsError;
};

// Extracts the chapters and converts them into the targets, as one rip for
// the control calls. Progress goes to the group's display as the targets'
// parts, in order: the extraction over the first half of the work, the
// conversion over the second. Returns 0, or the library's or the
// converter's result (the targets are then not left behind);
// KESTRIN_E_STOPPED when a stop came before it began (stopRequested).
uint32_t RunChapterGroup(const ChapterGroup& group, bool stopRequested, ChapterGroupResult* result);

}  // namespace workflow
