// The sector pump (WriteBuffer and PumpStreams) and what it shares with the
// extraction run: the chapter boundary list, the streams one pass writes and
// what the extraction on a disc session remembers while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "extract/progress_sink.h"

class CDVDRead;
class IntermediateFile;
class LpcmEndCut;
class PtsMemory;
class SectorSource;

// Sector counts from the start of a range at which its chapters end, in
// increasing order. The extraction run fills it, the pump consumes it from
// the front, emptying the PTS memory as it passes each boundary.
class ChapterBoundaryList {
public:
    ChapterBoundaryList() = default;
    ChapterBoundaryList(const ChapterBoundaryList&) = delete;
    ChapterBoundaryList& operator=(const ChapterBoundaryList&) = delete;

    void Append(int64_t sectors) { entries_.push_back(sectors); }
    bool Empty() const { return head_ == entries_.size(); }
    int64_t Front() const { return entries_[head_]; }
    void PopFront();
    // Forgets every entry and returns the storage.
    void Clear();
    std::vector<int64_t> Entries() const { return {entries_.begin() + static_cast<std::ptrdiff_t>(head_), entries_.end()}; }

private:
    std::vector<int64_t> entries_;
    size_t head_ = 0;
};

// One stream that a pass over the sectors writes: its ids, its intermediate,
// and the PTS memory and chapter boundaries that judge its packets alone.
struct StreamSink {
    IntermediateFile* output = nullptr;
    uint32_t streamId = 0;
    uint32_t subStreamId = 0;
    PtsMemory* pts = nullptr;
    ChapterBoundaryList* boundaries = nullptr;
    // The sectors of the pass that are the stream's own, counted from the
    // pass's first: streams whose cuts differ share a pass, and each takes
    // only what its own extraction would read.
    int64_t firstSector = 0;
    int64_t endSector = INT64_MAX;
    bool Takes(int64_t sector) const { return sector >= firstSector && sector < endSector; }
    // An LPCM stream whose end cut the pass finds as it reads: endSector is
    // then the furthest it may lie. firstSector's place in the title set.
    LpcmEndCut* lpcmEnd = nullptr;
    int64_t titleSetFirst = 0;
};

// The PTS memory and the chapter boundaries of the extraction on session,
// made on first use and kept with the session (CDVDRead::extractionMemory).
PtsMemory& PtsOf(CDVDRead& session);
ChapterBoundaryList& ChapterBoundariesOf(CDVDRead& session);

// Appends the chosen stream's audio from one VOB part (vob/vob_source.h)
// to the intermediate file (extract/intermediate_file.h), judged by the
// session's PTS memory and chapter boundaries; 0, one of the stop codes
// (the session's run state is polled), KESTRIN_E_EXTRACT_WRITE when the
// output cannot be written, or KESTRIN_E_EXTRACT_ENCRYPTED at the chosen
// stream's first scrambled packet.
uint32_t WriteBuffer(CDVDRead& session, SectorSource& input, IntermediateFile& output, int64_t dwOffsen,
                     uint32_t dwSectorNum, uint32_t streamId, uint32_t subStreamId, uint32_t dwSectorReaded,
                     uint32_t dwLBASectorSize, ProgressSink progress);
// The same for several streams in one read of the part: each sink's
// packets go to its own intermediate exactly as WriteBuffer writes them
// for that stream alone. The first failure of any stream ends the pass.
// damaged (may be null) gets the byte ranges of the part that a read
// fault made it skip, [first, end) each, in the order met.
uint32_t PumpStreams(CDVDRead& session, SectorSource& input, std::span<StreamSink> sinks, int64_t dwOffsen,
                     uint32_t dwSectorNum, uint32_t dwSectorReaded, uint32_t dwLBASectorSize, ProgressSink progress,
                     std::vector<std::pair<int64_t, int64_t>>* damaged = nullptr);
