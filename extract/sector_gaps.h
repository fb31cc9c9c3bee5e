// The sectors an extraction passed over, for a rip log to name: runs that
// could not be read (a read fault skips the sector and the four after it)
// and runs that were not there to read (what a short or missing VOB part
// lacks). Sectors count in the title set's run of title VOB parts, as the
// IFO's cell addresses do: sector 0 is the first of VTS_nn_1.VOB, and a
// sector's byte offset in the run is 2048 times its number.
#pragma once

#include <cstdint>
#include <vector>

struct SectorGap {
    enum class Kind {
        Damaged,  // a read of the part failed (EIO): the sectors were skipped unread
        Skipped,  // no part holds them: a part shorter than the run says, or the last part cut or missing
    };
    Kind kind = Kind::Damaged;
    int64_t firstSector = 0, lastSector = 0;  // inclusive
    // Where the sectors play on the title's timeline, in seconds (as
    // Disc::ChapterTimes counts it): from the presentation start of the VOBU
    // the first sector belongs to, to the start of the first VOBU after the
    // last one (or its cell's end). So it brackets the pictures those sectors
    // hold to the VOBU (about half a second each side); the audio muxed in
    // them plays up to 0.7 s later, as a muxer carries it ahead of the video.
    double startSeconds = 0, endSeconds = 0;
};

// Adds the sectors [first, end) to gaps, joined to the last entry when they
// go on from it with the same kind. Nothing for an empty run.
void AddSectorGap(std::vector<SectorGap>* gaps, SectorGap::Kind kind, int64_t first, int64_t end);
// Adds what more holds to gaps (both in sector order), once: the gaps of a
// second pass over the same sectors are the first pass's again.
void MergeSectorGaps(std::vector<SectorGap>* gaps, const std::vector<SectorGap>& more);
