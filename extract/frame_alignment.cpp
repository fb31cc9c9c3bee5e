#include "extract/frame_alignment.h"

#include <algorithm>

#include "extract/intermediate_file.h"
#include "extract/packets.h"
#include "extract/sector_walk.h"

namespace {

// Several of the largest frames these streams carry on a disc (DTS up to
// 16 KiB): enough to find a frame start and its successor.
constexpr size_t kLookBytes = 40 * 1024;
// A frame's rest comes within a few packets; a stream that does not go on
// within this distance has ended.
constexpr int64_t kMaxLookSectors = 1024;

size_t Ac3FrameLength(const uint8_t* b, size_t available) {
    if (available < 5 || b[0] != 0x0B || b[1] != 0x77) return 0;
    static const uint16_t kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448,
                                       512, 576, 640};
    const unsigned fscod = b[4] >> 6;
    const unsigned frmsizecod = b[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= 38) return 0;
    const unsigned kbps = kKbps[frmsizecod >> 1];
    // 16-bit words per 1536-sample frame.
    const unsigned words = fscod == 0 ? kbps * 2 : fscod == 2 ? kbps * 3 : kbps * 320 / 147 + (frmsizecod & 1);
    return words * 2;
}

size_t DtsFrameLength(const uint8_t* b, size_t available) {
    if (available < 8 || b[0] != 0x7F || b[1] != 0xFE || b[2] != 0x80 || b[3] != 0x01) return 0;
    const size_t size = ((static_cast<size_t>(b[5] & 0x03) << 12) | (static_cast<size_t>(b[6]) << 4) | (b[7] >> 4)) + 1;
    return size >= 96 ? size : 0;
}

size_t MpegFrameLength(const uint8_t* b, size_t available) {
    if (available < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
    const unsigned version = (b[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (b[1] >> 1) & 3;    // 3: layer I, 2: II, 1: III
    const unsigned bitrateIndex = b[2] >> 4;
    const unsigned rateIndex = (b[2] >> 2) & 3;
    const unsigned padding = (b[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const uint16_t kKbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
    };
    static const unsigned kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const unsigned rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const unsigned row = mpeg1 ? 3 - layer : layer == 3 ? 3 : 4;
    const unsigned long bitrate = kKbps[row][bitrateIndex] * 1000UL;
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    const unsigned long factor = layer == 1 && !mpeg1 ? 72 : 144;
    return factor * bitrate / rate + padding;
}

// A frame at offset whose successor's header follows it, or that reaches
// past the bytes at hand.
bool FrameChainsAt(uint32_t extractionClass, const std::vector<uint8_t>& bytes, size_t offset) {
    const size_t length = FrameLength(extractionClass, bytes.data() + offset, bytes.size() - offset);
    if (length == 0) return false;
    const size_t next = offset + length;
    if (next >= bytes.size()) return true;
    const size_t nextLength = FrameLength(extractionClass, bytes.data() + next, bytes.size() - next);
    // A header cut off by the end of the bytes cannot be judged.
    return nextLength != 0 || bytes.size() - next < 8;
}

// The audio bytes the pump takes from the chosen stream's packets, in order,
// with their first access unit pointers, as the pump of a range that begins
// (or is judged as beginning) at the first sector looked at.
class PacketCollector {
public:
    PacketCollector(const FramedStream& stream, bool previousDropped) : stream_(stream) {
        memory_.previousDropped = previousDropped;
    }

    // False once enough bytes are at hand.
    bool Take(const uint8_t* sector) {
        const uint8_t* pes = sector + kPesOffset;
        if (!IsPackStart(sector) || !IsAudioPacket(pes)) return true;
        if (stream_.extractionClass == kClassMpegAudio) {
            if (!IsMpegAudioPacket(pes) || pes[3] != stream_.streamId) return true;
            const size_t payload = kPesOffset + static_cast<size_t>(PesHeaderSize(pes));
            const size_t end = PesPacketEnd(sector);
            if (end > payload) bytes_.insert(bytes_.end(), sector + payload, sector + end);
        } else {
            PrivateAudio found;
            if (!FindPrivateAudio(sector, &found) || sector[found.subStream] != stream_.subStreamId) return true;
            if (JudgeByPts(memory_, sector) != 0 || found.end <= found.audio) return true;
            const uint8_t* header = sector + found.subStream;
            hints_.push_back({bytes_.size(), header[1], static_cast<size_t>(header[2]) << 8 | header[3]});
            bytes_.insert(bytes_.end(), sector + found.audio, sector + found.end);
        }
        return bytes_.size() < kLookBytes;
    }

    bool Full() const { return bytes_.size() >= kLookBytes; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::optional<size_t> FrameStart() const { return FirstFrameStart(stream_.extractionClass, bytes_, hints_); }

private:
    const FramedStream& stream_;
    PtsMemory memory_;
    std::vector<uint8_t> bytes_;
    std::vector<AccessUnitHint> hints_;
};

}  // namespace

size_t FrameLength(uint32_t extractionClass, const uint8_t* bytes, size_t available) {
    switch (extractionClass) {
    case kClassAc3: return Ac3FrameLength(bytes, available);
    case kClassDts: return DtsFrameLength(bytes, available);
    case kClassMpegAudio: return MpegFrameLength(bytes, available);
    default: return 0;
    }
}

std::optional<size_t> FirstFrameStart(uint32_t extractionClass, const std::vector<uint8_t>& bytes,
                                      const std::vector<AccessUnitHint>& hints) {
    for (const AccessUnitHint& hint : hints) {
        if (hint.frameCount == 0) continue;
        const size_t at = hint.packetStart + hint.pointer - 1;
        if (hint.pointer >= 1 && at < bytes.size() && FrameChainsAt(extractionClass, bytes, at)) return at;
        break;  // a pointer that misleads: the sync words decide
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (FrameChainsAt(extractionClass, bytes, at)) return at;
    }
    return std::nullopt;
}

size_t FrameLeadIn(const FramedStream& stream, int64_t rangeFirst, int64_t rangeEnd) {
    // The range's own pump starts with an empty PTS memory.
    PacketCollector collector(stream, false);
    ForEachSector(stream.vobs, rangeFirst, rangeEnd - rangeFirst,
                  [&](const uint8_t* sector) { return collector.Take(sector); });
    if (const std::optional<size_t> start = collector.FrameStart()) return *start;
    // No frame starts in a short range: all of it ends an earlier frame.
    return collector.Full() ? 0 : collector.Bytes().size();
}

void CompleteLastFrame(const FramedStream& stream, int64_t rangeEnd, int64_t titleEnd, bool previousDropped,
                       IntermediateFile& output) {
    if (rangeEnd >= titleEnd) return;
    // The packets beyond the range are judged as the whole title's
    // extraction judges them after a chapter boundary.
    PacketCollector collector(stream, previousDropped);
    ForEachSector(stream.vobs, rangeEnd, std::min(titleEnd - rangeEnd, kMaxLookSectors),
                  [&](const uint8_t* sector) { return collector.Take(sector); });
    const std::optional<size_t> start = collector.FrameStart();
    // Without a frame start the rest of the title finishes the frame.
    const size_t take = start ? *start : collector.Full() ? 0 : collector.Bytes().size();
    if (take > 0) output.Append(collector.Bytes().data(), take);
}
