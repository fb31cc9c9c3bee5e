// Recognition of the program-stream packs that DVD-Video VOB files are made
// of: which packets carry audio, which stream they belong to, where their
// audio bytes lie, and the repeat filter that keeps audio that an angle
// block carries once per angle from being written more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc/sector_size.h"

// One pack (one sector): a 14-byte pack header and one PES packet.
constexpr size_t kPackBytes = kSectorBytes;
// Where the PES packet starts (DVD packs carry no pack stuffing).
constexpr size_t kPesOffset = 14;

constexpr uint32_t kPrivateStream1 = 0xBD;
constexpr uint32_t kMpegAudioStream = 0xC0;

// Extraction classes: how the engine treats an audio stream.
enum ExtractionClass : uint32_t {
    kClassAc3 = 0x80,
    kClassDts = 0x88,
    kClassLpcm = 0xA0,
    kClassMpegAudio = 0xC0,
    kClassUnknown = 0xFF,
};

// Bytes after the sub-stream id that are not audio: the id itself, the frame
// count and the first access unit pointer; LPCM adds its 3 frame-information
// bytes.
constexpr size_t kPrivateHeaderBytes = 4;
constexpr size_t kLpcmHeaderBytes = 7;

// Predicates: 1 for true, 0 for false. Sector predicates take the pack's
// byte 0, packet predicates its byte 14 (the PES packet's byte 0).
int IsPackStart(const uint8_t* sector);
int IsAudioPacket(const uint8_t* pes);
int IsMpegAudioPacket(const uint8_t* pes);
// The PES header's fixed 9 bytes plus its optional fields.
int32_t PesHeaderSize(const uint8_t* pes);
// The packet's scrambling control (the two bits after "10" in the header's
// first flag byte) is not 0: its payload is encrypted, the header and the
// first bytes of the payload are not.
int IsScrambled(const uint8_t* pes);
int IsAc3SubStream(uint8_t id);
int IsDtsSubStream(uint8_t id);
int IsLpcmSubStream(uint8_t id);

uint32_t ClassifyAudioStream(uint32_t dwID, uint32_t dwSubID);

// The 33-bit presentation time stamp at sector bytes 23 to 27.
uint64_t ReadPts(const uint8_t* sector);

// Where the PES packet at byte 14 ends (exclusive), never beyond the sector.
// Whatever follows it in the sector, such as a padding packet, is not its.
size_t PesPacketEnd(const uint8_t* sector);

// Where the audio bytes of a private-stream-1 packet lie, as offsets in
// its sector: the sub-stream id at subStream, the audio from audio to end
// (end bounded by the PES packet length; audio may lie at or past end).
struct PrivateAudio {
    size_t subStream = 0;
    size_t audio = 0;
    size_t end = 0;
};

// For a pack holding a private-stream-1 packet of an AC-3, DTS or LPCM
// sub-stream: true, and where its bytes lie.
bool FindPrivateAudio(const uint8_t* sector, PrivateAudio* found);

// The PTS values of the private-stream-1 packets written since it was last
// emptied, and what became of the last packet it judged. Constant cost per
// packet whatever its size.
class PtsMemory {
public:
    PtsMemory() = default;
    PtsMemory(const PtsMemory&) = delete;
    PtsMemory& operator=(const PtsMemory&) = delete;

    // True when pts was new (and is now remembered).
    bool Insert(uint64_t pts);
    bool Contains(uint64_t pts) const;
    size_t Size() const { return count_; }
    // Forgets every PTS and returns the storage (at chapter boundaries).
    void Clear();
    // Clear, and the next packet without a PTS is written (a new extraction).
    void Reset();

    bool previousDropped = false;

private:
    static constexpr uint64_t kEmptySlot = ~uint64_t{0};  // a PTS has 33 bits
    size_t SlotOf(uint64_t pts) const;
    void Grow();

    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

// For a private-stream-1 packet of the chosen stream: 1 to drop it, 0 to
// write it. A packet with a PTS is dropped when that PTS was written before
// (the same audio in another angle's interleaved unit); a packet without one
// continues the previous packet's audio frame and shares its fate. Each
// extraction judges against its own memory (PtsOf(session), or one per
// stream when a pass writes several).
int FilterByPts(PtsMemory& memory, const uint8_t* sector);
// FilterByPts's judgement against a memory of the caller's, without a trace
// line: for looking at packets that the pump itself does not write.
int JudgeByPts(PtsMemory& memory, const uint8_t* sector);
