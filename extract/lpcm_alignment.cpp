#include "extract/lpcm_alignment.h"

#include <algorithm>
#include <utility>

#include "extract/intermediate_file.h"
#include "extract/packets.h"
#include "extract/sector_walk.h"
#include "extract/wav_writer.h"
#include "platform/platform.h"
#include "vob/vob_files.h"
#include "vob/vob_source.h"

namespace {

// Audio packets come every few dozen sectors even beside high-rate video;
// a stream that does not go on within this distance has ended.
constexpr int64_t kMaxTailSectors = 1024;

// How far from a chapter's boundary its frames may lie (as for the framed
// codecs).
constexpr int64_t kCutLookSectors = 2048;

// The chosen stream's packet in sector, if it is one.
bool FindStreamAudio(const LpcmStream& stream, const uint8_t* sector, PrivateAudio* found) {
    return FindPrivateAudio(sector, found) && sector[found->subStream] == stream.subStreamId;
}

}  // namespace

LpcmGrid::LpcmGrid(const LpcmStream& stream, int64_t titleFirst, std::vector<int64_t> boundaries)
    : stream_(stream), titleFirst_(titleFirst), next_(titleFirst), boundaries_(std::move(boundaries)) {}

LpcmGrid::Taken LpcmGrid::Look(const uint8_t* sector, bool counting16) {
    Taken taken;
    PrivateAudio found;
    if (!FindStreamAudio(stream_, sector, &found)) return taken;
    const int64_t index = next_ + 1 - titleFirst_;  // 1-based sector count from the title's start, as the pump's
    if (nextBoundary_ < boundaries_.size() && index > boundaries_[nextBoundary_]) {
        ++nextBoundary_;
        memory_.Clear();
    }
    if (JudgeByPts(memory_, sector) != 0 || found.end <= found.audio) return taken;
    if (!ParseLpcmFormat(sector + found.subStream + kPrivateHeaderBytes, &taken.format)) return taken;
    taken.size = found.end - found.audio;
    taken.pointed = FirstAccessUnitOffset(sector + found.subStream, taken.size);
    if (!format_) {
        // The title's extraction starts at the frame the pointer names.
        if (taken.format.bits == 16 && !counting16) taken.stop = true;
        taken.start = taken.pointed;
    } else if (!(taken.format == *format_)) {
        return taken;
    }
    taken.audio = true;
    if ((sector[21] >> 6) >= 2 && sector[22] >= 5) taken.pts = ReadPts(sector);
    return taken;
}

void LpcmGrid::Count(const Taken& taken) {
    if (!format_) {
        format_ = taken.format;
        sixteenBits_ = taken.format.bits == 16;
    }
    const size_t block = LpcmReorder(*format_).BlockBytes();
    const int64_t samplesPerBlock = format_->bits == 16 ? 1 : 2;
    // A stamp is the time of the frame the pointer names: it anchors the
    // grid at the first one, and again where the time stamps start over.
    if (taken.pts && block != 0 && taken.pointed >= taken.start) {
        const int64_t sample =
            static_cast<int64_t>((bytes_ + taken.pointed - taken.start) / block) * samplesPerBlock;
        const uint64_t pts = *taken.pts;
        bool far = !anchor_;
        if (anchor_) {
            const int64_t grid = static_cast<int64_t>(anchor_->second) +
                                 (sample - anchor_->first) * 90000 / format_->sampleRate;
            far = std::abs(grid - static_cast<int64_t>(pts)) > static_cast<int64_t>(kRestartTicks);
        }
        if (far) anchor_ = std::pair<int64_t, uint64_t>(sample, pts);
    }
    bytes_ += taken.size - taken.start;
}

std::optional<size_t> LpcmGrid::LeadInAt(int64_t rangeFirst) {
    if (!IsLpcmSubStream(stream_.subStreamId) || rangeFirst <= titleFirst_) return std::nullopt;
    // What the whole title's extraction would give the sample reordering
    // before the range: the same packets, PTS judgements and format rule.
    // 16-bit packets hold whole sample frames: nothing to count for them.
    if (rangeFirst > next_ && !sixteenBits_) {
        ForEachSector(stream_.vobs, next_, rangeFirst - next_, [&](const uint8_t* sector) {
            const Taken taken = Look(sector, false);
            ++next_;
            if (!taken.audio) return true;
            if (taken.stop) {
                format_ = taken.format;
                sixteenBits_ = true;
                counted16_ = false;
                return false;
            }
            Count(taken);
            return true;
        });
        // A walk ended early (16 bits, a read error) goes no further.
        next_ = std::max(next_, rangeFirst);
    }
    if (!format_) return std::nullopt;
    if (format_->bits == 16) return 0;
    const size_t block = LpcmReorder(*format_).BlockBytes();
    const size_t phase = static_cast<size_t>(bytes_ % block);
    return (block - phase) % block;
}

std::optional<StreamCut> LpcmGrid::PlaceCut(uint64_t time) const {
    if (!anchor_ || !format_ || !last_) return std::nullopt;
    const size_t block = LpcmReorder(*format_).BlockBytes();
    if (block == 0) return std::nullopt;
    const int64_t samplesPerBlock = format_->bits == 16 ? 1 : 2;
    const int64_t rate = format_->sampleRate;
    const int64_t ticks = static_cast<int64_t>(time) - static_cast<int64_t>(anchor_->second);
    // The nearest block start, counted in 1 / 90000 samples from the title's first.
    const int64_t exact = anchor_->first * 90000 + ticks * rate;
    const int64_t unit = 90000 * samplesPerBlock;
    const int64_t blocks = std::max<int64_t>(0, (exact + unit / 2) / unit);
    const uint64_t at = static_cast<uint64_t>(blocks) * block;
    if (at >= bytes_) return std::nullopt;
    const int64_t sample = blocks * samplesPerBlock;
    const int64_t plays = static_cast<int64_t>(anchor_->second) + (sample - anchor_->first) * 90000 / rate;
    return StreamCut{last_->sector, last_->start + static_cast<size_t>(at > last_->before ? at - last_->before : 0),
                     static_cast<uint64_t>(std::max<int64_t>(plays, 0)), time};
}

std::optional<StreamCut> LpcmGrid::CutAtTime(uint64_t time, int64_t limit) {
    if (!IsLpcmSubStream(stream_.subStreamId) || !counted16_) return std::nullopt;
    // Two cuts in one packet: the one before placed it already.
    if (std::optional<StreamCut> cut = PlaceCut(time)) return cut;
    std::optional<StreamCut> cut;
    if (next_ >= limit) return cut;
    int64_t at = next_;
    ForEachSector(stream_.vobs, next_, limit - next_, [&](const uint8_t* sector) {
        if (Count(at++, sector)) cut = PlaceCut(time);
        return !cut;
    });
    return cut;
}

bool LpcmGrid::Count(int64_t at, const uint8_t* sector) {
    if (at < next_) return false;
    next_ = at;
    const Taken taken = Look(sector, true);
    ++next_;
    if (!taken.audio) return false;
    // The packet counts first, so that its own stamp places the grid
    // when it is the first.
    last_ = Packet{at, bytes_, taken.start};
    Count(taken);
    return true;
}

LpcmEndCut::LpcmEndCut(LpcmGrid& grid, const TimeBoundary& boundary, int64_t titleEnd)
    : grid_(grid), time_(boundary.after), boundarySector_(boundary.sector),
      limit_(std::min(titleEnd, boundary.sector + kCutLookSectors)) {}

LpcmEndCut::Step LpcmEndCut::See(int64_t at, const uint8_t* sector, uint32_t mark) {
    if (ended_ || at >= limit_ || !grid_.Counting()) {
        // Without a cut the range ends at the boundary, without what it held.
        ended_ = true;
        held_.clear();
        return Step::Past;
    }
    if (grid_.Count(at, sector)) cut_ = grid_.Placed(time_);
    if (cut_) {
        ended_ = true;
        return Step::Cut;
    }
    if (at < boundarySector_) return Step::Take;
    held_.push_back({std::vector<uint8_t>(sector, sector + kPackBytes), mark});
    return Step::Held;
}

std::optional<size_t> LpcmLeadIn(const LpcmStream& stream, int64_t titleFirst, int64_t rangeFirst,
                                 const std::vector<int64_t>& boundaries) {
    return LpcmGrid(stream, titleFirst, boundaries).LeadInAt(rangeFirst);
}

void CompleteLpcmTail(const LpcmStream& stream, int64_t rangeEnd, bool previousDropped, IntermediateFile& output) {
    // 16-bit packets hold whole sample frames, and a range's start is not
    // moved for them either.
    if (output.LpcmPendingBytes() == 0 || output.Format().bits == 16) return;
    // The packets beyond the range are judged as the next chapter's first
    // ones: against an empty memory.
    PtsMemory memory;
    memory.previousDropped = previousDropped;
    ForEachSector(stream.vobs, rangeEnd, kMaxTailSectors, [&](const uint8_t* sector) {
        PrivateAudio found;
        if (!FindStreamAudio(stream, sector, &found)) return true;
        if (JudgeByPts(memory, sector) != 0 || found.end <= found.audio) return true;
        return !output.CompleteLpcmBlock(sector + found.subStream, sector + found.audio, found.end - found.audio);
    });
}

std::optional<StreamCut> FindLpcmCut(const LpcmStream& stream, const TimeBoundary& boundary, LpcmGrid& grid,
                                     int64_t titleFirst, int64_t titleEnd) {
    if (!IsLpcmSubStream(stream.subStreamId)) return std::nullopt;
    const int64_t from = std::max(titleFirst, boundary.sector - kCutLookSectors);
    const int64_t to = std::min(titleEnd, boundary.sector + kCutLookSectors);
    if (to <= from) return std::nullopt;
    const bool restart = RestartsTime(boundary);
    // On one time base the samples say where the boundary's time falls.
    if (!restart) return grid.CutAtTime(boundary.after, to);
    // The block grid as the whole title's extraction lays it: a cut on it
    // keeps the chapters' samples those of the title.
    const std::optional<size_t> leadIn = grid.LeadInAt(from);
    PtsMemory memory;
    std::optional<LpcmFormat> first;
    uint64_t taken = 0;  // audio bytes of the packets before, as the extraction takes them
    std::optional<StreamCut> cut;
    int64_t number = from;
    ForEachSector(stream.vobs, from, to - from, [&](const uint8_t* sector) {
        const int64_t at = number++;
        PrivateAudio found;
        if (!FindStreamAudio(stream, sector, &found)) return true;
        if (JudgeByPts(memory, sector) != 0 || found.end <= found.audio) return true;
        LpcmFormat format;
        if (!ParseLpcmFormat(sector + found.subStream + kPrivateHeaderBytes, &format)) return true;
        size_t size = found.end - found.audio;
        const size_t pointed = FirstAccessUnitOffset(sector + found.subStream, size);
        size_t start = 0;  // where this packet's bytes begin in what is taken
        if (!first) {
            first = format;
            // With nothing before it the title's extraction starts at the
            // frame the pointer names.
            if (!leadIn) start = pointed;
        } else if (!(format == *first)) {
            return true;
        }
        const size_t block = LpcmReorder(format).BlockBytes();
        const uint64_t lead = leadIn ? *leadIn : 0;
        const uint64_t position = taken;
        taken += size - start;
        // Only a packet in which a frame starts has a time stamp, that of
        // the frame its first access unit pointer names.
        if ((sector[21] >> 6) < 2 || sector[22] < 5 || block == 0) return true;
        const uint64_t pts = ReadPts(sector);
        // The first block of the grid in this packet.
        size_t offset = start + static_cast<size_t>((lead + block - position % block) % block);
        const int64_t samplesPerBlock = format.bits == 16 ? 1 : 2;
        for (; offset < size; offset += block) {
            const int64_t samples =
                (static_cast<int64_t>(offset) - static_cast<int64_t>(pointed)) * samplesPerBlock / static_cast<int64_t>(block);
            const int64_t ticks = samples * 90000 / format.sampleRate;
            if (ticks < 0 && static_cast<uint64_t>(-ticks) > pts) continue;
            const uint64_t framePts = pts + static_cast<uint64_t>(ticks);
            if (restart) {
                if (at < boundary.sector) break;
                cut = StreamCut{at, offset, framePts, framePts};
                return false;
            }
            const uint64_t time = at < boundary.sector ? boundary.before : boundary.after;
            if (framePts >= time) {
                cut = StreamCut{at, offset, framePts, time};
                return false;
            }
        }
        return true;
    });
    return cut;
}

std::optional<StreamCut> FindLpcmCutSoFar(const LpcmStream& stream, const TimeBoundary& boundary, LpcmGrid& grid,
                                          int64_t titleFirst, int64_t titleEnd, bool* later) {
    *later = false;
    if (!IsLpcmSubStream(stream.subStreamId)) return std::nullopt;
    const int64_t from = std::max(titleFirst, boundary.sector - kCutLookSectors);
    const int64_t to = std::min(titleEnd, boundary.sector + kCutLookSectors);
    if (to <= from) return std::nullopt;
    // Where the time stamps start again the cut lies on the title's block
    // grid near the boundary, found by a look there.
    if (RestartsTime(boundary)) return FindLpcmCut(stream, boundary, grid, titleFirst, titleEnd);
    if (!grid.Counting()) return std::nullopt;
    if (std::optional<StreamCut> cut = grid.Placed(boundary.after)) return cut;
    *later = grid.Next() < to;
    return std::nullopt;
}

void CompleteLpcmToCut(const LpcmStream& stream, const StreamCut& cut, IntermediateFile& output) {
    if (cut.offset == 0) return;
    ForEachSector(stream.vobs, cut.sector, 1, [&](const uint8_t* sector) {
        PrivateAudio found;
        if (FindStreamAudio(stream, sector, &found) && found.end > found.audio)
            output.AppendLpcm(sector + found.subStream, sector + found.audio,
                              std::min(cut.offset, found.end - found.audio));
        return false;
    });
}
