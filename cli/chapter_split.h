// Rips that go chapter by chapter: one file per chapter (--split-chapters),
// and single files that carry chapter marks or a cue sheet. Each chapter is
// extracted once through the library as whole frames (a stream copy, or
// LPCM as WAVE) into the run's private folder; the converter then decodes
// those files in order as one stream and cuts it where each chapter's first
// frame begins, so the files joined are the whole title's audio sample for
// sample, and marks and cue points sit at the same samples.
//
// Nothing the title plays is left out: the audio of chapters the scan left
// out (too short to list) joins the chapter before them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc_session.h"
#include "track_options.h"

namespace cli {

// Sectors of a title that its chapter list leaves out, after each chapter:
// up to the next listed chapter, or to the title's end after the last.
struct ChapterCoverage {
    std::vector<int64_t> leftOutAfter;  // index: chapter number - 1
    int64_t leftOutSectors = 0;
    uint64_t leftOutMs = 0;  // the title's time less its chapters'
};
ChapterCoverage CoverageOf(const TitleRecords& title);

struct ChapterRip {
    const DiscSession* disc = nullptr;
    const TitleRecords* title = nullptr;
    uint32_t stream = 0;            // 1-based
    uint32_t first = 0, last = 0;   // chapters, 1-based, inclusive; first 0: the whole title
    bool split = false;
    std::string destination;        // absolute
    bool force = false;
    bool progressInPlace = false;
    uint32_t bitrateKbps = 0;
    uint32_t channels = 0;
    const TrackOptions* options = nullptr;
};

// Whether the rip goes chapter by chapter rather than through one
// Kestrin_VobToAudio call.
bool GoesChapterByChapter(const ChapterRip& rip);

// Runs it; returns the command's exit code, with every message printed.
int RunChapterRip(const ChapterRip& rip);

}  // namespace cli
