#include "extract/lpcm_alignment.h"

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

// The chosen stream's packet in sector, if it is one.
bool FindStreamAudio(const LpcmStream& stream, const uint8_t* sector, PrivateAudio* found) {
    return FindPrivateAudio(sector, found) && sector[found->subStream] == stream.subStreamId;
}

}  // namespace

std::optional<size_t> LpcmLeadIn(const LpcmStream& stream, int64_t titleFirst, int64_t rangeFirst,
                                 const std::vector<int64_t>& boundaries) {
    if (!IsLpcmSubStream(stream.subStreamId) || rangeFirst <= titleFirst) return std::nullopt;
    // What the whole title's extraction would give the sample reordering
    // before the range: the same packets, PTS judgements and format rule.
    PtsMemory memory;
    size_t nextBoundary = 0;
    int64_t index = 0;  // 1-based sector count from the title's start, as the pump's
    std::optional<LpcmFormat> format;
    uint64_t bytes = 0;
    ForEachSector(stream.vobs, titleFirst, rangeFirst - titleFirst, [&](const uint8_t* sector) {
        ++index;
        PrivateAudio found;
        if (!FindStreamAudio(stream, sector, &found)) return true;
        if (nextBoundary < boundaries.size() && index > boundaries[nextBoundary]) {
            ++nextBoundary;
            memory.Clear();
        }
        if (JudgeByPts(memory, sector) != 0 || found.end <= found.audio) return true;
        LpcmFormat packetFormat;
        if (!ParseLpcmFormat(sector + found.subStream + kPrivateHeaderBytes, &packetFormat)) return true;
        size_t size = found.end - found.audio;
        if (!format) {
            format = packetFormat;
            if (packetFormat.bits == 16) return false;
            size -= FirstAccessUnitOffset(sector + found.subStream, size);
        } else if (!(packetFormat == *format)) {
            return true;
        }
        bytes += size;
        return true;
    });
    if (!format) return std::nullopt;
    if (format->bits == 16) return 0;
    const size_t block = LpcmReorder(*format).BlockBytes();
    const size_t phase = static_cast<size_t>(bytes % block);
    return (block - phase) % block;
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
