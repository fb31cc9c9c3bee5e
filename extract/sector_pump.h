// The sector pump (CDVDRead::WriteBuffer and PumpStreams, declared in
// disc/session.h) and what it shares with the extraction run: the
// chapter boundary list and the streams one pass writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class IntermediateFile;
class LpcmEndCut;
class PtsMemory;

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
