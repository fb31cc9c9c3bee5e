// LPCM into WAVE: the format bytes, the header, the sample reordering, and
// the intermediate file that puts them together (checked with ffprobe and
// ffmpeg as independent readers).
#include "extract/wav_writer.h"

#include <gtest/gtest.h>

#include "extract/intermediate_file.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads n bytes, at most 4, as a little-endian number, starting from the highest one: 0x34, 0x12
// gives 0x1234.
uint32_t Le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The top two bits give the sample size, the next two the rate and the low three the channels less
// one. 0x45 is 01 00 0 101: 20 bits, 48000 Hz, 6 channels. In 0xC1 the size bits are 11, which is
// no valid size, so it is refused.
TEST(ExtractWav, FormatFromTheFrameInformationByte) {
    struct Case {
        uint8_t info;
        bool ok;
        LpcmFormat format;
    } cases[] = {
        {0x01, true, {16, 48000, 2}}, {0x81, true, {24, 48000, 2}}, {0x91, true, {24, 96000, 2}},
        {0x45, true, {20, 48000, 6}}, {0x27, true, {16, 44100, 8}}, {0x30, true, {16, 32000, 1}},
        {0xC1, false, {}},
    };
    for (const Case& c : cases) {
        uint8_t frameInfo[3] = {0x00, c.info, 0x80};
        LpcmFormat format;
        EXPECT_EQ(ParseLpcmFormat(frameInfo, &format), c.ok) << std::hex << int(c.info);
        if (c.ok) {
            EXPECT_EQ(format, c.format) << std::hex << int(c.info);
        }
    }
}

// Only 16-bit stereo here gets the plain 44-byte header; more bits or channels need the extensible
// one of 68 bytes. 20-bit samples are stored in 3 bytes, so six channels make a block of 18, with
// 24 as the stored size and 20 as the valid bits. The mask sets one bit per channel.
TEST(ExtractWav, HeaderFields) {
    struct Case {
        LpcmFormat format;
        size_t size;
        uint32_t tag, blockAlign, bits, validBits, mask;
    } cases[] = {
        {{16, 48000, 2}, 44, 1, 4, 16, 0, 0},
        {{24, 96000, 2}, 68, 0xFFFE, 6, 24, 24, 0x3},
        {{20, 48000, 6}, 68, 0xFFFE, 18, 24, 20, 0x3F},
        {{16, 48000, 6}, 68, 0xFFFE, 12, 16, 16, 0x3F},
    };
    for (const Case& c : cases) {
        uint8_t h[kMaxWaveHeaderBytes];
        size_t dataSizeAt = 0;
        ASSERT_EQ(WaveHeader(c.format, 1000, h, &dataSizeAt), c.size);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 4), "RIFF");
        // The RIFF size leaves out its own 8 bytes: 44 - 8 + 1000 = 1036 for the first case.
        EXPECT_EQ(Le(h + 4, 4), c.size - 8 + 1000);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 8), 8), "WAVEfmt ");
        EXPECT_EQ(Le(h + 20, 2), c.tag);
        EXPECT_EQ(Le(h + 22, 2), static_cast<uint32_t>(c.format.channels));
        EXPECT_EQ(Le(h + 24, 4), static_cast<uint32_t>(c.format.sampleRate));
        EXPECT_EQ(Le(h + 28, 4), c.format.sampleRate * c.blockAlign);
        EXPECT_EQ(Le(h + 32, 2), c.blockAlign);
        EXPECT_EQ(Le(h + 34, 2), c.bits);
        if (c.tag == 0xFFFE) {
            EXPECT_EQ(Le(h + 38, 2), c.validBits);
            EXPECT_EQ(Le(h + 40, 4), c.mask);
            // The sub-format starts with the real format code, and 1 is PCM.
            EXPECT_EQ(Le(h + 44, 2), 1u);
        }
        EXPECT_EQ(dataSizeAt, c.size - 4);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(h + c.size - 8), 4), "data");
        EXPECT_EQ(Le(h + dataSizeAt, 4), 1000u);
    }
    // Sizes beyond what 32 bits hold saturate.
    uint8_t h[kMaxWaveHeaderBytes];
    size_t at = 0;
    // 5 << 30 is 5 GiB, more than 32 bits hold. The data size stops 36 short of the maximum, the
    // 44 - 8 header bytes that the RIFF size counts on top of it.
    WaveHeader({16, 48000, 2}, uint64_t{5} << 30, h, &at);
    EXPECT_EQ(Le(h + 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le(h + at, 4), 0xFFFFFFFFu - 36);
}

// Uses a new LpcmReorder each time, so no partial block from an earlier call can get in.
Bytes Convert(const LpcmFormat& format, const Bytes& dvd) {
    LpcmReorder reorder(format);
    Bytes pcm;
    reorder.Convert(dvd.data(), dvd.size(), &pcm);
    return pcm;
}

// A group keeps the high 16 bits of its samples together and their low bits behind them. In 24-bit
// stereo the first sample is 01 02 with low byte A1 and comes out as A1 02 01. In 20-bit the low
// part is a nibble, placed in the upper half of the low byte: A becomes A0.
TEST(ExtractWav, ReordersDvdGroupsIntoLittleEndianInterleavedSamples) {
    struct Case {
        const char* what;
        LpcmFormat format;
        Bytes dvd, pcm;
    } cases[] = {
        {"16-bit: byte-swapped", {16, 48000, 2}, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
        {"24-bit mono: pairs of high words, then their low bytes",
         {24, 48000, 1},
         {0x12, 0x34, 0x78, 0x9A, 0x56, 0xBC, 0x0F, 0x1E, 0xFF, 0xEE, 0x2D, 0xDD},
         {0x56, 0x34, 0x12, 0xBC, 0x9A, 0x78, 0x2D, 0x1E, 0x0F, 0xDD, 0xEE, 0xFF}},
        {"24-bit stereo: four high words, then four low bytes",
         {24, 96000, 2},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xA1, 0xA2, 0xA3, 0xA4},
         {0xA1, 0x02, 0x01, 0xA2, 0x04, 0x03, 0xA3, 0x06, 0x05, 0xA4, 0x08, 0x07}},
        {"20-bit stereo: four high words, then two bytes of nibbles",
         {20, 48000, 2},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAB, 0xCD},
         {0xA0, 0x02, 0x01, 0xB0, 0x04, 0x03, 0xC0, 0x06, 0x05, 0xD0, 0x08, 0x07}},
        {"20-bit mono: two pairs, each with its byte of nibbles",
         {20, 48000, 1},
         {0x01, 0x02, 0x03, 0x04, 0x9F, 0x05, 0x06, 0x07, 0x08, 0x1E},
         {0x90, 0x02, 0x01, 0xF0, 0x04, 0x03, 0x10, 0x06, 0x05, 0xE0, 0x08, 0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Convert(c.format, c.dvd), c.pcm);
    }
}

TEST(ExtractWav, BlocksSplitAcrossPacketsAreJoined) {
    // 24-bit, 3 channels: a block is 3 groups (36 bytes) and 12 samples.
    const LpcmFormat format{24, 48000, 3};
    // 200 bytes: five whole blocks of 36 and 20 bytes that do not complete a sixth.
    Bytes dvd(36 * 5 + 20);
    for (size_t i = 0; i < dvd.size(); ++i) dvd[i] = static_cast<uint8_t>(i * 13 + 1);
    Bytes whole = Convert(format, dvd);
    EXPECT_EQ(whole.size(), 36u * 5) << "the partial block at the end is dropped";

    LpcmReorder reorder(format);
    EXPECT_EQ(reorder.BlockBytes(), 36u);
    Bytes pieces;
    // Pieces of 7 bytes fit neither the 12-byte group nor the 36-byte block, so the cuts fall at
    // changing places. The same LpcmReorder must carry the rest from call to call; the last piece
    // has 4 bytes.
    for (size_t at = 0; at < dvd.size(); at += 7) {
        size_t n = std::min<size_t>(7, dvd.size() - at);
        reorder.Convert(dvd.data() + at, n, &pieces);
    }
    EXPECT_EQ(pieces, whole);
}

// An LPCM packet's 7 private header bytes.
Bytes PrivateHeader(uint8_t info, uint16_t firstAccessUnit = 4) {
    // Byte 0 is the sub-stream id, bytes 2 and 3 the big-endian pointer to the first access unit,
    // and the last three are the frame information that ParseLpcmFormat reads.
    return {0xA0, 1, static_cast<uint8_t>(firstAccessUnit >> 8), static_cast<uint8_t>(firstAccessUnit), 0x00, info, 0x80};
}

struct WaveFile {
    std::string bytes;
    bool finished = false;
};

// AppendLpcm is expected to return true for each packet, even one that is left out for its format;
// false would fail the test. Finish comes before Close because it still has to write to the file.
WaveFile WriteWave(const std::string& path, const std::vector<std::pair<Bytes, Bytes>>& packets) {
    platform::File file;
    EXPECT_TRUE(file.OpenWrite(path.c_str()));
    IntermediateFile output(file);
    for (const auto& [header, audio] : packets) EXPECT_TRUE(output.AppendLpcm(header.data(), audio.data(), audio.size()));
    WaveFile wave;
    wave.finished = output.Finish();
    file.Close();
    wave.bytes = test_support::ReadFile(path);
    return wave;
}

TEST(ExtractWav, IntermediateFileIsAWaveThatFfmpegReads) {
    test_support::TempFolder temp;
    // 2004 bytes are exactly 167 blocks of 12, so nothing is dropped at the end and the output can
    // be compared in full.
    Bytes audio(2004);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 31 + 7);
    // 24-bit stereo at 96 kHz, a block (12 bytes) split between the packets,
    // and a packet of another format in between that is left out.
    Bytes first(audio.begin(), audio.begin() + 1000), second(audio.begin() + 1000, audio.end());
    WaveFile wave = WriteWave(temp / "a.wav", {{PrivateHeader(0x91), first},
                                               {PrivateHeader(0x01), Bytes(400, 0x55)},
                                               {PrivateHeader(0x91), second}});
    ASSERT_TRUE(wave.finished);
    const Bytes pcm = Convert({24, 96000, 2}, audio);
    // 24-bit audio takes the 68-byte header, so the samples start at 68 and the data size is at
    // 64.
    ASSERT_EQ(wave.bytes.size(), 68 + pcm.size());
    EXPECT_EQ(Le(reinterpret_cast<const uint8_t*>(wave.bytes.data()) + 4, 4), wave.bytes.size() - 8);
    EXPECT_EQ(Le(reinterpret_cast<const uint8_t*>(wave.bytes.data()) + 64, 4), pcm.size());
    EXPECT_EQ(wave.bytes.substr(68), std::string(pcm.begin(), pcm.end()));

    std::string probe;
    ASSERT_EQ(test_support::Run("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample -of "
                                "default=nw=1 " + (temp / "a.wav"),
                                &probe),
              0);
    EXPECT_NE(probe.find("sample_rate=96000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("bits_per_sample=24"), std::string::npos) << probe;
    // ffmpeg reads back exactly the samples: s24le is the data chunk itself.
    ASSERT_EQ(test_support::Run("ffmpeg -v error -y -i " + (temp / "a.wav") + " -f s24le " + (temp / "a.raw")), 0);
    EXPECT_EQ(test_support::ReadFile(temp / "a.raw"), wave.bytes.substr(68));
}

TEST(ExtractWav, RangeStartingInsideAFrameBeginsAtTheFirstAccessUnit) {
    test_support::TempFolder temp;
    // The six 0xEE bytes stand for the end of a frame that began before the range. With a pointer
    // of 10, 10 - 4 = 6 bytes are skipped and the output starts with the sample 12 34.
    Bytes audio = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x12, 0x34, 0x56, 0x78};
    // The pointer counts from its own last byte: 4 is the first audio byte,
    // 10 the seventh.
    WaveFile wave = WriteWave(temp / "b.wav", {{PrivateHeader(0x01, 10), audio}, {PrivateHeader(0x01, 4), {0x9A, 0xBC, 0xDE, 0xF0}}});
    ASSERT_TRUE(wave.finished);
    EXPECT_EQ(wave.bytes.substr(44), std::string("\x34\x12\x78\x56\xBC\x9A\xF0\xDE", 8));

    // A pointer outside the packet is ignored.
    wave = WriteWave(temp / "c.wav", {{PrivateHeader(0x00, 0x7FF), {0x12, 0x34}}});  // mono
    // 0x7FF is 2047, far beyond the two audio bytes. Both are kept, so the sample comes out
    // byte-swapped instead of being lost.
    EXPECT_EQ(wave.bytes.substr(44), std::string("\x34\x12", 2));
}

TEST(ExtractWav, NoValidLpcmPacketWritesNothing) {
    test_support::TempFolder temp;
    WaveFile wave = WriteWave(temp / "d.wav", {{PrivateHeader(0xC1), Bytes(100, 1)}});
    // Finishing succeeds although nothing was accepted. With no valid format there is no header to
    // write either, so the file stays empty.
    EXPECT_TRUE(wave.finished);
    EXPECT_EQ(wave.bytes, "");
}

}  // namespace
