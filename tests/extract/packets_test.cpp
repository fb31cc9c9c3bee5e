// Packet recognition: the predicates, the stream classes, PTS reading and
// the repeat filter with its memory.
#include "extract/packets.h"

#include <gtest/gtest.h>

#include "tests/extract/pack_builder.h"
#include "tests/support/test_support.h"

namespace {

using pack_builder::AudioPacket;
using pack_builder::Build;

// Each id goes behind the start code prefix 00 00 01. Only 0xC0 to 0xC7 count as MPEG audio, so
// 0xC8 is just outside, while 0xBD is an audio packet but not an MPEG one.
TEST(ExtractPackets, StreamIdPredicates) {
    struct Case {
        uint8_t id;
        int audio;
        int mpeg;
    } cases[] = {{0xC0, 1, 1}, {0xC3, 1, 1}, {0xC7, 1, 1}, {0xC8, 0, 0}, {0xBD, 1, 0},
                 {0xE0, 0, 0}, {0xBE, 0, 0}, {0xBF, 0, 0}, {0xBB, 0, 0}};
    for (const Case& c : cases) {
        uint8_t pes[4] = {0x00, 0x00, 0x01, c.id};
        EXPECT_EQ(IsAudioPacket(pes), c.audio) << std::hex << int(c.id);
        EXPECT_EQ(IsMpegAudioPacket(pes), c.mpeg) << std::hex << int(c.id);
        // With the prefix broken, even an audio id must be refused: the predicates look at the
        // start code as well as the id.
        pes[2] = 0x02;
        EXPECT_EQ(IsAudioPacket(pes), 0);
        EXPECT_EQ(IsMpegAudioPacket(pes), 0);
    }
    // The range also crosses 0x90 to 0x9F and 0xA8 to 0xAF, where all three predicates must say 0.
    for (uint8_t id = 0x80; id < 0xB0; ++id) {
        EXPECT_EQ(IsAc3SubStream(id), id < 0x88 ? 1 : 0);
        EXPECT_EQ(IsDtsSubStream(id), id >= 0x88 && id < 0x90 ? 1 : 0);
        EXPECT_EQ(IsLpcmSubStream(id), id >= 0xA0 && id < 0xA8 ? 1 : 0);
    }
}

TEST(ExtractPackets, PackStartAndPayloadPosition) {
    AudioPacket packet;
    packet.subStreamId = 0x81;
    packet.pts = 90000;
    packet.audio = pack_builder::Bytes(100, 1);
    auto sector = Build(packet);
    EXPECT_EQ(IsPackStart(sector.data()), 1);
    // Byte 22 is the PES header data length, here the five PTS bytes. The payload therefore starts
    // at 14 + 9 + 5 = 28 with the sub-stream id, and the audio at 32, after the four-byte private
    // header.
    ASSERT_EQ(sector[22], 5);
    EXPECT_EQ(kPesOffset + PesHeaderSize(sector.data() + kPesOffset), 28u);
    EXPECT_EQ(sector[28], 0x81);
    // The packet ends after its audio; the padding packet is not its.
    EXPECT_EQ(PesPacketEnd(sector.data()), 32u + 100u);
    EXPECT_EQ(sector[132 + 3], 0xBE);

    // 0xBA in byte 3 marks a pack; 0xBB would be a system header.
    sector[3] = 0xBB;
    EXPECT_EQ(IsPackStart(sector.data()), 0);
    // A length beyond the pack, or the unbounded length 0, ends at the pack's end.
    sector[18] = 0xFF;
    // Only the high length byte changed: 112 (0x0070) became 0xFF70, far more than the 2048-byte
    // pack holds.
    EXPECT_EQ(PesPacketEnd(sector.data()), kPackBytes);
    sector[18] = sector[19] = 0;
    EXPECT_EQ(PesPacketEnd(sector.data()), kPackBytes);
}

// Only the low byte of the sub-stream id counts, so 0x1281 is judged as 0x81. For MPEG audio the
// id must be 0xC0 itself, whatever the sub id; 0xFF means no known class.
TEST(ExtractPackets, ClassifyAudioStream) {
    struct Case {
        uint32_t id, sub, expected;
    } cases[] = {{0xBD, 0x81, 0x80}, {0xBD, 0x8A, 0x88}, {0xBD, 0xA2, 0xA0},    {0xBD, 0x20, 0xFF},
                 {0xBD, 0xB1, 0xFF}, {0xC0, 0x00, 0xC0}, {0xC0, 0xC3, 0xC0},    {0xC2, 0xC2, 0xFF},
                 {0x00, 0x80, 0xFF}, {0xBD, 0x1281, 0x80}, {0xBD, 0xFFFFFFA7u, 0xA0}};
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyAudioStream(c.id, c.sub), c.expected) << std::hex << c.id << "/" << c.sub;
}

TEST(ExtractPackets, ReadPtsAndItsTraceLine) {
    struct Case {
        uint8_t bytes[5];
        uint64_t pts;
        const char* line;
    } cases[] = {
        {{0x21, 0x00, 0x05, 0xBF, 0x21}, 90000, "PTS=90000 header length=5  time 00:00:01"},
        {{0x23, 0x8B, 0x71, 0xC2, 0xA1}, 1658610000, "PTS=1658610000 header length=5  time 05:07:09"},
        {{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, (uint64_t{1} << 33) - 1, nullptr},
    };
    for (const Case& c : cases) {
        AudioPacket packet;
        // Any PTS will do here: it makes Build set the flag and reserve bytes 23 to 27, which the
        // case's bytes then overwrite.
        packet.pts = 0;
        auto sector = Build(packet);
        std::memcpy(sector.data() + 23, c.bytes, 5);
        EXPECT_EQ(ReadPts(sector.data()), c.pts);
        if (!c.line) continue;
        PtsMemory memory;
        test_support::TraceLog log;
        EXPECT_EQ(FilterByPts(memory, sector.data()), 0);
        EXPECT_EQ(log.LinesStartingWith("PTS="), std::vector<std::string>{c.line});
    }
    // ReadPts takes the five bytes as they are, without checking the flags, which are zero here.
    // The value needs all 33 bits, so a lost top bit would show.
    uint8_t round[28] = {};
    pack_builder::PutPts(round + 23, 0x1ABCDEF01ull);
    EXPECT_EQ(ReadPts(round), 0x1ABCDEF01ull);
}

// The filter returns 1 to drop a packet and 0 to keep it. A packet without a PTS takes the verdict
// of the packet before it, so the order of these calls matters.
TEST(ExtractPackets, FilterDropsRepeatsAndContinuationsFollowTheirPacket) {
    PtsMemory memory;
    AudioPacket withPts;
    withPts.pts = 90000;
    AudioPacket continuation;  // no PTS: no frame starts in it
    auto first = Build(withPts);
    auto cont = Build(continuation);

    test_support::TraceLog log;
    EXPECT_EQ(FilterByPts(memory, cont.data()), 0) << "a new extraction keeps a leading continuation";
    EXPECT_EQ(FilterByPts(memory, first.data()), 0);
    EXPECT_EQ(FilterByPts(memory, cont.data()), 0);
    EXPECT_EQ(memory.Size(), 1u);
    EXPECT_EQ(FilterByPts(memory, first.data()), 1) << "same PTS again: a repeat";
    EXPECT_EQ(FilterByPts(memory, cont.data()), 1) << "the repeat's continuation goes with it";
    EXPECT_EQ(log.LinesStartingWith("PTS=").size(), 2u) << "continuations trace nothing";

    // A chapter boundary forgets the PTS values, not the last packet's fate.
    memory.Clear();
    // The last packet was dropped as a repeat and Clear keeps that verdict, so the continuation
    // still goes. The same 90000 then passes as new, and only Reset also restores the initial
    // verdict of keep.
    EXPECT_EQ(FilterByPts(memory, cont.data()), 1);
    EXPECT_EQ(FilterByPts(memory, first.data()), 0);
    memory.Reset();
    EXPECT_EQ(FilterByPts(memory, cont.data()), 0);

    // A PTS flag without header bytes counts as no PTS.
    auto broken = first;
    // Byte 21 still announces a PTS, but the header length is now 0, so nothing may be stored.
    broken[22] = 0;
    memory.Reset();
    EXPECT_EQ(FilterByPts(memory, broken.data()), 0);
    EXPECT_EQ(memory.Size(), 0u);
    // PTS_DTS_flags 1 (forbidden) is no PTS either; 3 (PTS and DTS) is one.
    broken = first;
    broken[21] = 0x40;
    EXPECT_EQ(FilterByPts(memory, broken.data()), 0);
    EXPECT_EQ(memory.Size(), 0u);
    broken[21] = 0xC0;
    EXPECT_EQ(FilterByPts(memory, broken.data()), 0);
    EXPECT_EQ(memory.Size(), 1u);
}

TEST(ExtractPackets, PtsMemoryHoldsAChapterOfPackets) {
    // A two-hour chapter of AC-3 holds about 200,000 packets.
    PtsMemory memory;
    // 2880 ticks of the 90 kHz clock are 32 ms, one AC-3 frame of 1536 samples at 48 kHz.
    const uint64_t step = 2880;
    for (uint64_t i = 0; i < 200000; ++i) ASSERT_TRUE(memory.Insert(i * step));
    EXPECT_EQ(memory.Size(), 200000u);
    for (uint64_t i = 0; i < 200000; i += 997) {
        EXPECT_TRUE(memory.Contains(i * step));
        // One tick beside a stored value must not match: the lookup is exact.
        EXPECT_FALSE(memory.Contains(i * step + 1));
        EXPECT_FALSE(memory.Insert(i * step));
    }
    memory.Clear();
    EXPECT_EQ(memory.Size(), 0u);
    EXPECT_FALSE(memory.Contains(0));
    // Zero is a valid PTS, so it must be absent after Clear and then insert as new, not pass for
    // an empty slot or a leftover.
    EXPECT_TRUE(memory.Insert(0));
}

}  // namespace
