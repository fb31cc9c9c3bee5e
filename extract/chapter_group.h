// Chapter groups: each chapter of a run of one title's chapters extracted
// once, from one stream, into its own intermediate file in a folder the
// caller owns, going over the run's sectors once from its first chapter to
// its last. A chapter takes the frames presented during it, and the audio
// of the chapters that the chapter list leaves out after it, up to the next
// listed chapter or the title's end. With each file comes where its chapter
// begins in the joined audio of the group, to the sample, for decoders that
// cut there rather than at a file's first frame.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/progress_sink.h"

class CDVDRead;
struct SectorGap;

struct ChapterGroupRequest {
    uint32_t title = 0;         // 1-based
    uint32_t firstChapter = 0;  // 1-based in the title's chapter list, inclusive
    uint32_t lastChapter = 0;
    uint32_t stream = 0;        // 1-based audio stream of the title
    std::string folder;         // where the files go: the job's private folder
};

struct ChapterIntermediate {
    uint32_t chapter = 0;  // 1-based
    std::string path;      // folder/chapterNNN with the codec's extension (.ac3, .dts, .mp2, .wav)
    // Where the chapter begins, in 90 kHz ticks from the presentation time
    // of the first sample of the first chapter's file, counted through the
    // files joined end to end. A file of AC-3, DTS or MPEG audio starts at
    // the chapter's first frame (frame_alignment.h), within half a frame of
    // this point; the group's first file takes two frames more before it,
    // so that its cut lies that far in (0 at the title's start).
    int64_t cutTicks = 0;
    // The last chapter's file: where the group's audio ends on the same
    // count, when the file runs on past it by two frames; -1 when the file
    // ends where the group does (the title's end, or LPCM's exact cut).
    int64_t endTicks = -1;
    // The navigation packs' time of the chapter's start or end disagreed
    // with the records and the audio (presentation_times.h): the records'
    // times cut it, which the caller is to say.
    bool timeFromRecords = false;
};

// KESTRIN_OK with one entry per chapter, first to last; otherwise the code of
// the chapter extraction that failed (Kestrin_VobExtractAudio's codes), with
// the entries of the chapters done before it. A stop ends the group at once.
// progress: the extraction's reports for each chapter in turn. gaps (may be
// null) gets the sectors the chapters' extractions passed over
// (sector_gaps.h), in sector order, on the title's timeline.
uint32_t ExtractChapterGroup(CDVDRead& session, const ChapterGroupRequest& request,
                             std::vector<ChapterIntermediate>* chapters, ProgressSink progress,
                             std::vector<SectorGap>* gaps = nullptr);

// Chapter groups of several streams over the same chapters of a title,
// each chapter read once for all of them: every stream's files are what
// its own ExtractChapterGroup writes, and its cuts are its own. The files
// go in folder with namePrefix, the stream's number and the chapter's in
// their names, so that groups of other titles and streams can share it.
struct ChapterGroupsRequest {
    uint32_t title = 0;
    uint32_t firstChapter = 0, lastChapter = 0;  // 1-based, inclusive
    std::vector<uint32_t> streams;               // 1-based
    std::string folder;
    std::string namePrefix;
};

struct StreamChapters {
    uint32_t stream = 0;
    uint32_t result = 0;  // what the stream's own ExtractChapterGroup would return
    std::vector<ChapterIntermediate> chapters;  // as there: the chapters done before a failure
};

// One entry per stream, in the request's order; a stream that fails drops
// out and the others go on. The call's result: the first stream's failure
// in that order, or KESTRIN_OK; a stop ends every stream at once.
// progress: each chapter's pass in turn, 0 to 100.
// gaps (may be null) gets the sectors the passes skipped, with their times.
uint32_t ExtractChapterGroups(CDVDRead& session, const ChapterGroupsRequest& request,
                              std::vector<StreamChapters>* streams, ProgressSink progress,
                              std::vector<SectorGap>* gaps = nullptr);
