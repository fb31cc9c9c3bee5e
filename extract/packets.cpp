/*
 * Recognises DVD packs from fixed byte positions and decides which audio packets are repeats. The
 * predicates and readers keep no state and check no buffer length, so callers pass a whole sector
 * or the PES packet inside one. FindPrivateAudio combines them into byte offsets, while
 * FilterByPts traces a stamp and leaves the verdict to JudgeByPts. That verdict lives in the
 * caller's PtsMemory, an open-addressed hash set, so packets must be judged once each and in
 * stream order.
 */
#include "extract/packets.h"

#include "disc/byte_order.h"
#include "disc/trace.h"

namespace {

constexpr size_t kFirstCapacity = 1024;

bool HasStartCodePrefix(const uint8_t* p) { return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01; }

}  // namespace

int IsPackStart(const uint8_t* sector) { return HasStartCodePrefix(sector) && sector[3] == 0xBA; }

int IsAudioPacket(const uint8_t* pes) {
    return HasStartCodePrefix(pes) && (pes[3] == kPrivateStream1 || (pes[3] & 0xF8) == kMpegAudioStream);
}

int IsMpegAudioPacket(const uint8_t* pes) { return HasStartCodePrefix(pes) && (pes[3] & 0xF8) == kMpegAudioStream; }

int32_t PesHeaderSize(const uint8_t* pes) { return static_cast<int32_t>(pes[8]) + 9; }

int IsScrambled(const uint8_t* pes) { return (pes[6] & 0x30) != 0; }

int IsAc3SubStream(uint8_t id) { return (id & 0xF8) == kClassAc3; }
int IsDtsSubStream(uint8_t id) { return (id & 0xF8) == kClassDts; }
int IsLpcmSubStream(uint8_t id) { return (id & 0xF8) == kClassLpcm; }

uint32_t ClassifyAudioStream(uint32_t dwID, uint32_t dwSubID) {
    if (dwID == kPrivateStream1) {
        // The low three bits number the stream within its class, so 0x89 masks to 0x88 and counts
        // as DTS.
        uint32_t c = dwSubID & 0xF8;
        return (c == kClassAc3 || c == kClassDts || c == kClassLpcm) ? c : kClassUnknown;
    }
    return dwID == kMpegAudioStream ? kClassMpegAudio : kClassUnknown;
}

uint64_t ReadPts(const uint8_t* sector) {
    // The 33 bits come in pieces of 3, 8, 7, 8 and 7; the right shifts drop the marker bit that
    // ends bytes 23, 25 and 27.
    return (static_cast<uint64_t>((sector[23] >> 1) & 7) << 30) | (static_cast<uint64_t>(sector[24]) << 22) |
           (static_cast<uint64_t>(sector[25] >> 1) << 15) | (static_cast<uint64_t>(sector[26]) << 7) |
           static_cast<uint64_t>(sector[27] >> 1);
}

size_t PesPacketEnd(const uint8_t* sector) {
    size_t length = ReadBe16(sector + 18);
    // Length 0 (unbounded) is allowed for video only; read it as "to the end
    // of the pack" rather than as an empty packet.
    if (length == 0) return kPackBytes;
    // The length field counts from after its own two bytes, hence the 6: a length of 2028 ends at
    // 14 + 6 + 2028 = 2048.
    size_t end = kPesOffset + 6 + length;
    return end < kPackBytes ? end : kPackBytes;
}

// --- PTS memory ---------------------------------------------------------------

size_t PtsMemory::SlotOf(uint64_t pts) const {
    // Fibonacci hashing spreads the evenly spaced PTS values of a stream.
    uint64_t mixed = pts * 0x9E3779B97F4A7C15ull;
    // The mask stands in for a modulo only while the slot count is a power of two, which Grow
    // keeps by doubling from 1024.
    return static_cast<size_t>(mixed >> 32) & (slots_.size() - 1);
}

bool PtsMemory::Contains(uint64_t pts) const {
    if (slots_.empty()) return false;
    // Probing ends because Insert leaves at least half the slots empty.
    for (size_t i = SlotOf(pts);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == pts) return true;
        if (slots_[i] == kEmptySlot) return false;
    }
}

bool PtsMemory::Insert(uint64_t pts) {
    if (pts == kEmptySlot) return false;  // cannot come from ReadPts
    // The 513th value in 1024 slots gives 1026 > 1024 and doubles the table; an empty table gives
    // 2 > 0 and gets its first slots.
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    for (size_t i = SlotOf(pts);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == pts) return false;
        if (slots_[i] == kEmptySlot) {
            slots_[i] = pts;
            ++count_;
            return true;
        }
    }
}

void PtsMemory::Grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? kFirstCapacity : old.size() * 2, kEmptySlot);
    // Insert counts the values again as it rehashes them, since their slots depend on the table
    // size.
    count_ = 0;
    for (uint64_t pts : old)
        if (pts != kEmptySlot) Insert(pts);
}

void PtsMemory::Clear() {
    // Swapping with a temporary frees the storage, which clear() would keep.
    std::vector<uint64_t>().swap(slots_);
    count_ = 0;
}

void PtsMemory::Reset() {
    // Clear alone leaves previousDropped standing, so a frame that continues across a chapter
    // boundary keeps its verdict.
    Clear();
    previousDropped = false;
}


namespace {

// A PES packet carries a PTS only when an audio frame starts in it; the
// others hold the rest of the frame the previous packet began.
bool HasPts(const uint8_t* sector) {
    int ptsDtsFlags = sector[21] >> 6;
    return (ptsDtsFlags == 2 || ptsDtsFlags == 3) && sector[22] != 0;
}

}  // namespace

int JudgeByPts(PtsMemory& memory, const uint8_t* sector) {
    // Insert both tests and remembers, so judging the same stamped packet twice would drop it the
    // second time.
    if (HasPts(sector)) memory.previousDropped = !memory.Insert(ReadPts(sector));
    return memory.previousDropped ? 1 : 0;
}

int FilterByPts(PtsMemory& memory, const uint8_t* sector) {
    if (HasPts(sector)) {
        uint64_t pts = ReadPts(sector);
        int32_t seconds = static_cast<int32_t>(static_cast<double>(pts) * (1.0 / 90000.0));
        int32_t minutes = seconds / 60;
        TraceF("PTS=%lld header length=%d  time %.2d:%.2d:%.2d", static_cast<long long>(pts),
               static_cast<int>(sector[22]), minutes / 60, minutes % 60, seconds % 60);
    }
    return JudgeByPts(memory, sector);
}

bool FindPrivateAudio(const uint8_t* sector, PrivateAudio* found) {
    const uint8_t* pes = sector + kPesOffset;
    if (!IsPackStart(sector) || !IsAudioPacket(pes) || pes[3] != kPrivateStream1) return false;
    // The header length is one byte, so this offset is at most 14 + 9 + 255 = 278.
    const size_t subStream = kPesOffset + static_cast<size_t>(PesHeaderSize(pes));
    const uint8_t sub = sector[subStream];
    size_t skip;
    if (IsAc3SubStream(sub) || IsDtsSubStream(sub))
        skip = kPrivateHeaderBytes;
    else if (IsLpcmSubStream(sub))
        skip = kLpcmHeaderBytes;
    else
        return false;
    *found = {subStream, subStream + skip, PesPacketEnd(sector)};
    return true;
}
