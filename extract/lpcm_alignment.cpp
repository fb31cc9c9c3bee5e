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

std::optional<size_t> LpcmGrid::LeadInAt(int64_t rangeFirst) {
    if (!IsLpcmSubStream(stream_.subStreamId) || rangeFirst <= titleFirst_) return std::nullopt;
    // What the whole title's extraction would give the sample reordering
    // before the range: the same packets, PTS judgements and format rule.
    if (rangeFirst > next_ && !sixteenBits_) {
        ForEachSector(stream_.vobs, next_, rangeFirst - next_, [&](const uint8_t* sector) {
            ++next_;
            const int64_t index = next_ - titleFirst_;  // 1-based sector count from the title's start, as the pump's
            PrivateAudio found;
            if (!FindStreamAudio(stream_, sector, &found)) return true;
            if (nextBoundary_ < boundaries_.size() && index > boundaries_[nextBoundary_]) {
                ++nextBoundary_;
                memory_.Clear();
            }
            if (JudgeByPts(memory_, sector) != 0 || found.end <= found.audio) return true;
            LpcmFormat packetFormat;
            if (!ParseLpcmFormat(sector + found.subStream + kPrivateHeaderBytes, &packetFormat)) return true;
            size_t size = found.end - found.audio;
            if (!format_) {
                format_ = packetFormat;
                if (packetFormat.bits == 16) {
                    sixteenBits_ = true;
                    return false;
                }
                size -= FirstAccessUnitOffset(sector + found.subStream, size);
            } else if (!(packetFormat == *format_)) {
                return true;
            }
            bytes_ += size;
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
