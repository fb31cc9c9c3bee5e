#include "extract/frame_alignment.h"

#include <algorithm>
#include <deque>

#include "extract/intermediate_file.h"
#include "extract/packets.h"
#include "extract/presentation_times.h"
#include "extract/sector_walk.h"
#include "disc/byte_order.h"
#include "platform/platform.h"

namespace {

// Several of the largest frames these streams carry on a disc (DTS up to
// 16 KiB): enough to find a frame start and its successor.
constexpr size_t kLookBytes = 40 * 1024;
// A frame's rest comes within a few packets; a stream that does not go on
// within this distance has ended.
constexpr int64_t kMaxLookSectors = 1024;
// How far from a chapter's boundary its frames are looked for: muxers carry
// audio up to about a second from its video, and DVD-Video streams run at
// most about 600 sectors a second. The look widens from the first distance
// up to the last as the frames ask.
constexpr int64_t kFirstCutLookSectors = 512;
constexpr int64_t kMaxCutLookSectors = 8192;

// AC-3's bitrates in kbit/s, by frmsizecod / 2.
constexpr uint16_t kAc3Kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448,
                                   512, 576, 640};

size_t Ac3FrameLength(const uint8_t* b, size_t available) {
    if (available < 5 || b[0] != 0x0B || b[1] != 0x77) return 0;
    const unsigned fscod = b[4] >> 6;
    const unsigned frmsizecod = b[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= 38) return 0;
    const unsigned kbps = kAc3Kbps[frmsizecod >> 1];
    // 16-bit words per 1536-sample frame.
    const unsigned words = fscod == 0 ? kbps * 2 : fscod == 2 ? kbps * 3 : kbps * 320 / 147 + (frmsizecod & 1);
    return words * 2;
}

size_t DtsFrameLength(const uint8_t* b, size_t available) {
    if (available < 8 || b[0] != 0x7F || b[1] != 0xFE || b[2] != 0x80 || b[3] != 0x01) return 0;
    const size_t size = ((static_cast<size_t>(b[5] & 0x03) << 12) | (static_cast<size_t>(b[6]) << 4) | (b[7] >> 4)) + 1;
    return size >= 96 ? size : 0;
}

// MPEG audio's bitrates in kbit/s, by bitrate index (0: free format).
constexpr uint16_t kMpegKbps[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
};

// The kbit/s of an MPEG audio header that MpegFrameLength accepts.
unsigned MpegKbps(const uint8_t* b) {
    const unsigned version = (b[1] >> 3) & 3;
    const unsigned layer = (b[1] >> 1) & 3;
    const unsigned row = version == 3 ? 3 - layer : layer == 3 ? 3 : 4;
    return kMpegKbps[row][b[2] >> 4];
}

size_t MpegFrameLength(const uint8_t* b, size_t available) {
    if (available < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
    const unsigned version = (b[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (b[1] >> 1) & 3;    // 3: layer I, 2: II, 1: III
    const unsigned bitrateIndex = b[2] >> 4;
    const unsigned rateIndex = (b[2] >> 2) & 3;
    const unsigned padding = (b[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const unsigned kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const unsigned rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const unsigned long bitrate = MpegKbps(b) * 1000UL;
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    const unsigned long factor = layer == 1 && !mpeg1 ? 72 : 144;
    return factor * bitrate / rate + padding;
}

uint64_t TicksOf(uint64_t samples, unsigned rate) { return rate ? (samples * 90000 + rate / 2) / rate : 0; }

uint64_t Ac3FrameTicks(const uint8_t* b, size_t available) {
    if (Ac3FrameLength(b, available) == 0) return 0;
    static const unsigned kRates[3] = {48000, 44100, 32000};
    return TicksOf(1536, kRates[b[4] >> 6]);
}

uint64_t DtsFrameTicks(const uint8_t* b, size_t available) {
    if (available < 9 || DtsFrameLength(b, available) == 0) return 0;
    static const unsigned kRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050, 44100, 0, 0, 12000, 24000, 48000, 0, 0};
    const unsigned blocks = ((b[4] & 0x01u) << 6 | b[5] >> 2) + 1;
    return TicksOf(blocks * 32, kRates[(b[8] >> 2) & 0x0F]);
}

uint64_t MpegFrameTicks(const uint8_t* b, size_t available) {
    if (MpegFrameLength(b, available) == 0) return 0;
    const unsigned version = (b[1] >> 3) & 3;
    const unsigned layer = (b[1] >> 1) & 3;
    static const unsigned kRates[3] = {44100, 48000, 32000};
    const unsigned rate = kRates[(b[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const unsigned samples = layer == 3 ? 384 : layer == 2 || version == 3 ? 1152 : 576;
    return TicksOf(samples, rate);
}

// DTS's bitrates in kbit/s, by the core header's rate index; 0 for the
// three that name none: open, variable and lossless. Index 22 is 1411.2.
constexpr uint16_t kDtsKbps[32] = {32,   56,   64,   96,   112,  128,  192,  224,  256,  320, 384,
                                   448,  512,  576,  640,  768,  896,  1024, 1152, 1280, 1344, 1408,
                                   1411, 1472, 1536, 1920, 2048, 3072, 3840, 0,    0,    0};

unsigned Ac3Kbps(const uint8_t* b, size_t available) {
    return Ac3FrameLength(b, available) ? kAc3Kbps[(b[4] & 0x3F) >> 1] : 0;
}

unsigned DtsKbps(const uint8_t* b, size_t available) {
    if (available < 10 || DtsFrameLength(b, available) == 0) return 0;
    return kDtsKbps[(b[8] & 0x03u) << 3 | b[9] >> 5];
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
    // first: the sector the walk starts at; cap: the bytes that are enough.
    PacketCollector(const FramedStream& stream, bool previousDropped, int64_t first = 0, size_t cap = kLookBytes)
        : stream_(stream), next_(first), cap_(cap) {
        memory_.previousDropped = previousDropped;
    }

    // False once enough bytes are at hand.
    bool Take(const uint8_t* sector) {
        const int64_t number = next_++;
        const uint8_t* pes = sector + kPesOffset;
        if (!IsPackStart(sector) || !IsAudioPacket(pes)) return true;
        const bool hasPts = (sector[21] >> 6) >= 2 && sector[22] >= 5;
        if (stream_.extractionClass == kClassMpegAudio) {
            if (!IsMpegAudioPacket(pes) || pes[3] != stream_.streamId) return true;
            const size_t payload = kPesOffset + static_cast<size_t>(PesHeaderSize(pes));
            const size_t end = PesPacketEnd(sector);
            if (end <= payload) return true;
            hints_.push_back({bytes_.size(), 0, 0, number, hasPts, hasPts ? ReadPts(sector) : 0});
            bytes_.insert(bytes_.end(), sector + payload, sector + end);
        } else {
            PrivateAudio found;
            if (!FindPrivateAudio(sector, &found) || sector[found.subStream] != stream_.subStreamId) return true;
            if (JudgeByPts(memory_, sector) != 0 || found.end <= found.audio) return true;
            const uint8_t* header = sector + found.subStream;
            hints_.push_back({bytes_.size(), header[1], ReadBe16(header + 2), number, hasPts,
                              hasPts ? ReadPts(sector) : 0});
            bytes_.insert(bytes_.end(), sector + found.audio, sector + found.end);
        }
        return bytes_.size() < cap_;
    }

    bool Full() const { return bytes_.size() >= cap_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const std::vector<AccessUnitHint>& Hints() const { return hints_; }
    std::optional<size_t> FrameStart() const { return FirstFrameStart(stream_.extractionClass, bytes_, hints_); }

private:
    const FramedStream& stream_;
    PtsMemory memory_;
    std::vector<uint8_t> bytes_;
    std::vector<AccessUnitHint> hints_;
    int64_t next_;
    size_t cap_;
};

// The next frame start at or after offset whose length chains on.
std::optional<size_t> NextChainedFrame(uint32_t extractionClass, const std::vector<uint8_t>& bytes, size_t offset) {
    for (size_t at = offset; at < bytes.size(); ++at)
        if (FrameChainsAt(extractionClass, bytes, at)) return at;
    return std::nullopt;
}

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

uint64_t FrameTicks(uint32_t extractionClass, const uint8_t* bytes, size_t available) {
    switch (extractionClass) {
    case kClassAc3: return Ac3FrameTicks(bytes, available);
    case kClassDts: return DtsFrameTicks(bytes, available);
    case kClassMpegAudio: return MpegFrameTicks(bytes, available);
    default: return 0;
    }
}

uint32_t FrameChannels(uint32_t extractionClass, const uint8_t* b, size_t available) {
    if (extractionClass == kClassAc3 && available >= 8 && Ac3FrameLength(b, available)) {
        // After bsid and bsmod: acmod, the mix levels it implies, then lfeon.
        static const uint32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
        const unsigned acmod = b[6] >> 5;
        unsigned bit = 3;  // bits of byte 6 used so far
        if ((acmod & 1) && acmod != 1) bit += 2;
        if (acmod & 4) bit += 2;
        if (acmod == 2) bit += 2;
        const unsigned lfe = (b[6 + bit / 8] >> (7 - bit % 8)) & 1;
        return kAc3Channels[acmod] + lfe;
    }
    if (extractionClass == kClassDts && available >= 11 && DtsFrameLength(b, available)) {
        static const uint32_t kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 7, 8};
        const unsigned amode = (b[7] & 0x0Fu) << 2 | b[8] >> 6;
        const unsigned lff = (b[10] >> 1) & 3;
        return amode < 16 ? kDtsChannels[amode] + (lff == 1 || lff == 2 ? 1 : 0) : 0;
    }
    return 0;
}

uint32_t FrameBitrate(uint32_t extractionClass, const uint8_t* bytes, size_t available) {
    switch (extractionClass) {
    case kClassAc3: return Ac3Kbps(bytes, available);
    case kClassDts: return DtsKbps(bytes, available);
    case kClassMpegAudio: return MpegFrameLength(bytes, available) ? MpegKbps(bytes) : 0;
    default: return 0;
    }
}

namespace {

// What a look at the packets in [from, to) found of a cut.
enum class CutLook {
    Found,
    Earlier,  // the look's first timed frame is the cut: frames before it may be after the boundary too
    Later,    // no frame after the boundary: it may lie past the look
};

// A frame the look went over: where it starts and how long it plays.
struct LookedFrame {
    int64_t sector = 0;
    size_t offset = 0;
    uint64_t ticks = 0;
};

CutLook LookForCut(const FramedStream& stream, const TimeBoundary& boundary, int64_t from, int64_t to, int moveFrames,
                   StreamCut* cut) {
    PacketCollector collector(stream, false, from, SIZE_MAX);
    ForEachSector(stream.vobs, from, to - from, [&](const uint8_t* sector) { return collector.Take(sector); });
    const std::vector<uint8_t>& bytes = collector.Bytes();
    const std::vector<AccessUnitHint>& hints = collector.Hints();
    std::optional<size_t> at = collector.FrameStart();

    const bool restart = RestartsTime(boundary);
    size_t packet = 0;            // the hint of the packet that holds the frame at `at`
    size_t lastTimed = SIZE_MAX;  // the packet whose time stamp was given to a frame last
    bool known = false, judged = false;
    uint64_t pts = 0;
    std::vector<LookedFrame> frames;  // every whole frame of the look so far
    std::optional<size_t> found;      // the cut's frame among them
    CutLook verdict = CutLook::Later;
    while (at && !hints.empty()) {
        const size_t offset = *at;
        while (packet + 1 < hints.size() && hints[packet + 1].packetStart <= offset) ++packet;
        const size_t length = FrameLength(stream.extractionClass, bytes.data() + offset, bytes.size() - offset);
        // A frame cut off by the end of the look is no frame to place.
        if (length == 0 || offset + length > bytes.size()) break;
        const AccessUnitHint& hint = hints[packet];
        const uint64_t ticks = FrameTicks(stream.extractionClass, bytes.data() + offset, bytes.size() - offset);
        frames.push_back({hint.sector, offset - hint.packetStart, ticks});
        if (found) {
            // Moving the cut later: it ends up after the frames passed.
            cut->framePts += frames[frames.size() - 2].ticks;
            *cut = {hint.sector, offset - hint.packetStart, cut->framePts, cut->time};
            if (static_cast<int>(frames.size() - 1 - *found) == moveFrames) return verdict;
            pts += ticks;
            at = FrameChainsAt(stream.extractionClass, bytes, offset + length)
                     ? std::optional<size_t>(offset + length)
                     : NextChainedFrame(stream.extractionClass, bytes, offset + 1);
            continue;
        }
        // A packet's time stamp belongs to the first frame that starts in it.
        if (hint.hasPts && lastTimed != packet) {
            pts = hint.pts;
            known = true;
            lastTimed = packet;
        }
        if (restart) {
            // Each side's audio plays with its own cell: the cut is the
            // boundary's first frame.
            if (hint.sector >= boundary.sector) {
                *cut = {hint.sector, offset - hint.packetStart, pts, pts};
                verdict = CutLook::Found;
                found = frames.size() - 1;
            }
        } else if (known) {
            // A frame belongs to the chapter that presents the greater part
            // of its samples (a tie goes to the later one): the cut is the
            // first frame whose middle plays from the boundary's time on.
            const uint64_t time = hint.sector < boundary.sector ? boundary.before : boundary.after;
            if (2 * pts + ticks >= 2 * time) {
                *cut = {hint.sector, offset - hint.packetStart, pts, time};
                verdict = judged ? CutLook::Found : CutLook::Earlier;
                found = frames.size() - 1;
            } else {
                judged = true;
            }
        }
        if (found && moveFrames <= 0) {
            // Moving the cut earlier: to a frame the look has passed, as
            // far back as the look reaches.
            size_t back = 0;
            while (back < std::min(*found, static_cast<size_t>(-moveFrames)) &&
                   frames[*found - back - 1].ticks <= cut->framePts)
                cut->framePts -= frames[*found - ++back].ticks;
            cut->sector = frames[*found - back].sector;
            cut->offset = frames[*found - back].offset;
            return verdict;
        }
        pts += ticks;
        at = FrameChainsAt(stream.extractionClass, bytes, offset + length)
                 ? std::optional<size_t>(offset + length)
                 : NextChainedFrame(stream.extractionClass, bytes, offset + 1);
    }
    // A cut moved later than the look reaches stops at the look's last frame.
    return found ? verdict : CutLook::Later;
}

}  // namespace

std::optional<StreamCut> FindStreamCut(const FramedStream& stream, const TimeBoundary& boundary, int64_t titleFirst,
                                       int64_t titleEnd, int moveFrames) {
    // The look starts small and widens, to either side, as far as the
    // frames lie from the boundary.
    for (int64_t look = kFirstCutLookSectors;; look *= 2) {
        const int64_t from = std::max(titleFirst, boundary.sector - look);
        const int64_t to = std::min(titleEnd, boundary.sector + look);
        if (to <= from) return std::nullopt;
        StreamCut cut;
        const CutLook found = LookForCut(stream, boundary, from, to, moveFrames, &cut);
        if (found == CutLook::Found) return cut;
        const bool wider = look < kMaxCutLookSectors && (found == CutLook::Earlier ? from > titleFirst : to < titleEnd);
        if (!wider) return found == CutLook::Earlier ? std::optional<StreamCut>(cut) : std::nullopt;
    }
}

void CompleteToCut(const FramedStream& stream, const StreamCut& cut, int64_t titleEnd, bool previousDropped,
                   IntermediateFile& output) {
    if (cut.offset == 0) return;
    PacketCollector collector(stream, previousDropped, cut.sector, cut.offset);
    ForEachSector(stream.vobs, cut.sector, std::min(titleEnd - cut.sector, kMaxLookSectors),
                  [&](const uint8_t* sector) { return collector.Take(sector); });
    output.Append(collector.Bytes().data(), std::min(cut.offset, collector.Bytes().size()));
}

uint64_t FramedFileTicks(uint32_t extractionClass, const char* path) {
    platform::File file;
    if (!file.OpenRead(path)) return 0;
    FrameClock clock(extractionClass);
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        int error = 0;
        const size_t got = file.Read(chunk.data(), chunk.size(), &error);
        if (got == 0) return clock.Ticks();
        clock.Take(chunk.data(), got);
    }
}

void FrameClock::Take(const uint8_t* bytes, size_t size) {
    if (done_) return;
    pending_.insert(pending_.end(), bytes, bytes + size);
    Run(false);
}

uint64_t FrameClock::Ticks() {
    Run(true);
    return ticks_;
}

void FrameClock::Run(bool ended) {
    // The window grows by this much at a time, as a file read in these
    // chunks gives it.
    constexpr size_t kChunkBytes = 1 << 16;
    while (!done_) {
        if (!ended_ && window_.size() - at_ < kLookBytes) {
            if (pending_.size() < kChunkBytes && !ended) return;
            const size_t got = std::min(kChunkBytes, pending_.size());
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
            if (got == 0) ended_ = true;
            window_.insert(window_.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(got));
            continue;
        }
        if (!synced_) {
            const std::optional<size_t> first = NextChainedFrame(extractionClass_, window_, at_);
            if (!first) {
                ticks_ = 0;
                break;
            }
            at_ = *first;
            synced_ = true;
        }
        const size_t length = FrameLength(extractionClass_, window_.data() + at_, window_.size() - at_);
        if (length == 0 || at_ + length > window_.size()) break;
        ticks_ += FrameTicks(extractionClass_, window_.data() + at_, window_.size() - at_);
        at_ += length;
    }
    done_ = true;
    std::vector<uint8_t>().swap(window_);
    std::vector<uint8_t>().swap(pending_);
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

std::optional<uint64_t> FramedAudioEnd(const FramedStream& stream, int64_t first, int64_t end) {
    // The last stamped packet and the frames after it are what counts, and
    // a wider look that holds them counts the same: the look starts close
    // to the end (a listing reads this for every title) and widens.
    constexpr int64_t kFirstLook = 64, kLastLook = 8192;
    for (int64_t look = kFirstLook;; look = std::min(look * 4, kLastLook)) {
        const int64_t from = std::max(first, end - look);
        PacketCollector collector(stream, false, from, SIZE_MAX);
        ForEachSector(stream.vobs, from, end - from, [&](const uint8_t* sector) { return collector.Take(sector); });
        const std::vector<uint8_t>& bytes = collector.Bytes();
        const std::vector<AccessUnitHint>& hints = collector.Hints();
        std::optional<uint64_t> stamp;
        uint64_t after = 0;  // ticks from the stamp to the last whole frame's end
        size_t packet = 0, timed = SIZE_MAX;
        for (std::optional<size_t> at = collector.FrameStart(); at && !hints.empty();) {
            const size_t offset = *at;
            const size_t length = FrameLength(stream.extractionClass, bytes.data() + offset, bytes.size() - offset);
            if (length == 0 || offset + length > bytes.size()) break;
            while (packet + 1 < hints.size() && hints[packet + 1].packetStart <= offset) ++packet;
            // A packet's time stamp is that of the first frame that starts in it.
            if (hints[packet].hasPts && packet != timed && offset >= hints[packet].packetStart) {
                stamp = hints[packet].pts;
                after = 0;
                timed = packet;
            }
            after += FrameTicks(stream.extractionClass, bytes.data() + offset, bytes.size() - offset);
            at = offset + length;
        }
        if (stamp) return *stamp + after;
        if (from == first || look >= kLastLook) return std::nullopt;
    }
}

std::vector<std::vector<uint8_t>> FirstFrames(const std::vector<FramedStream>& streams, int64_t first, int64_t count) {
    // A few frames of each stream are enough to find one and judge it.
    constexpr size_t kFirstFrameBytes = 8 * 1024;
    std::deque<PacketCollector> collectors;  // each holds a PTS memory, which does not move
    for (const FramedStream& stream : streams) collectors.emplace_back(stream, false, first, kFirstFrameBytes);
    std::vector<std::vector<uint8_t>> frames(streams.size());
    if (streams.empty()) return frames;
    ForEachSector(streams.front().vobs, first, count, [&](const uint8_t* sector) {
        // A payload the reader could not decrypt holds no header to read.
        if (IsPackStart(sector) && IsAudioPacket(sector + kPesOffset) && IsScrambled(sector + kPesOffset)) return true;
        bool more = false;
        for (PacketCollector& collector : collectors)
            if (!collector.Full()) more = collector.Take(sector) || more;
        return more;
    });
    for (size_t i = 0; i < collectors.size(); ++i) {
        const std::vector<uint8_t>& bytes = collectors[i].Bytes();
        if (const std::optional<size_t> start = collectors[i].FrameStart())
            frames[i].assign(bytes.begin() + static_cast<std::ptrdiff_t>(*start), bytes.end());
    }
    return frames;
}
