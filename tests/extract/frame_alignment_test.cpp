// Where the first whole frame of a chapter range starts, on hand-made frame
// runs: the cases no muxer writes (a pointer that misleads, a sync word
// inside a frame's tail) and each codec's frame length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/frame_alignment.h"
#include "extract/packets.h"
#include "tests/support/test_support.h"

namespace {

struct Codec {
    uint32_t extractionClass;
    std::vector<uint8_t> header;  // a frame's first bytes
    size_t length;                // the frame length they say
};

// AC-3 448 kbit/s at 48 kHz, MPEG-1 layer II 224 kbit/s at 48 kHz, DTS of
// 2012 bytes.
const Codec kCodecs[] = {
    {kClassAc3, {0x0B, 0x77, 0x00, 0x00, 0x1E}, 1792},
    {kClassMpegAudio, {0xFF, 0xFD, 0xB4, 0x00}, 672},
    {kClassDts, {0x7F, 0xFE, 0x80, 0x01, 0x00, 0x00, 0x7D, 0xB0}, 2012},
};

// tail bytes that end an earlier frame, then frames whole frames.
std::vector<uint8_t> FrameRun(const Codec& codec, size_t tail, int frames) {
    std::vector<uint8_t> bytes(tail, 0x55);
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> frame(codec.length, 0x55);
        std::copy(codec.header.begin(), codec.header.end(), frame.begin());
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

TEST(FrameAlignment, EachCodecsHeaderGivesItsFrameLength) {
    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.extractionClass);
        EXPECT_EQ(FrameLength(codec.extractionClass, codec.header.data(), codec.header.size()), codec.length);
        // Too few bytes to judge, or a header of another codec.
        EXPECT_EQ(FrameLength(codec.extractionClass, codec.header.data(), 3), 0u);
        for (const Codec& other : kCodecs) {
            if (&other != &codec) EXPECT_EQ(FrameLength(codec.extractionClass, other.header.data(), other.header.size()), 0u);
        }
    }
    const uint8_t badAc3Rate[] = {0x0B, 0x77, 0, 0, 0xC0};   // fscod 3
    const uint8_t badMpegRate[] = {0xFF, 0xFD, 0xBC, 0x00};  // sampling rate index 3
    const uint8_t freeMpeg[] = {0xFF, 0xFD, 0x04, 0x00};     // free format
    EXPECT_EQ(FrameLength(kClassAc3, badAc3Rate, sizeof badAc3Rate), 0u);
    EXPECT_EQ(FrameLength(kClassMpegAudio, badMpegRate, sizeof badMpegRate), 0u);
    EXPECT_EQ(FrameLength(kClassMpegAudio, freeMpeg, sizeof freeMpeg), 0u);
}

TEST(FrameAlignment, TheFirstFrameThatLeadsToTheNextWins) {
    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.extractionClass);
        std::vector<uint8_t> bytes = FrameRun(codec, 300, 3);
        struct Case {
            const char* what;
            std::vector<AccessUnitHint> hints;
        } cases[] = {
            {"a true pointer", {{0, 1, 301}}},
            {"a pointer into the tail", {{0, 1, 5}}},
            {"a packet without a frame, then a true pointer", {{0, 0, 0}, {0, 2, 301}}},
            {"no pointer", {}},
        };
        // A sync word in the tail whose length leads nowhere.
        std::copy(codec.header.begin(), codec.header.end(), bytes.begin() + 40);
        for (const Case& c : cases) EXPECT_EQ(FirstFrameStart(codec.extractionClass, bytes, c.hints), 300u) << c.what;
        EXPECT_EQ(FirstFrameStart(codec.extractionClass, std::vector<uint8_t>(3000, 0x55), {}), std::nullopt);
        // A frame that runs past the bytes at hand still counts.
        EXPECT_EQ(FirstFrameStart(codec.extractionClass, FrameRun(codec, 10, 1), {}), 10u);
    }
}

// The bitrate each header names, as ffprobe reads it; nothing from a header
// that is cut off, invalid or names no fixed rate.
TEST(FrameAlignment, EachCodecsHeaderGivesItsBitrate) {
    // DTS at 48 kHz (sampling frequency index 13), rate index in bytes 8 and 9.
    const auto dts = [](unsigned rateIndex) {
        return std::vector<uint8_t>{0x7F, 0xFE, 0x80, 0x01, 0x00, 0x00, 0x7D, 0xB0,
                                    static_cast<uint8_t>(0x34 | rateIndex >> 3),
                                    static_cast<uint8_t>((rateIndex & 7) << 5)};
    };
    const struct {
        const char* what;
        uint32_t extractionClass;
        std::vector<uint8_t> header;
        uint32_t kbps;
    } cases[] = {
        {"AC-3 448", kClassAc3, {0x0B, 0x77, 0x00, 0x00, 0x1E}, 448},
        {"AC-3 192 at 44.1 kHz, odd frmsizecod", kClassAc3, {0x0B, 0x77, 0x00, 0x00, 0x40 | 0x15}, 192},
        {"AC-3 640", kClassAc3, {0x0B, 0x77, 0x00, 0x00, 0x25}, 640},
        {"AC-3 frmsizecod 38", kClassAc3, {0x0B, 0x77, 0x00, 0x00, 0x26}, 0},
        {"AC-3 fscod 3", kClassAc3, {0x0B, 0x77, 0x00, 0x00, 0xDE}, 0},
        {"AC-3 cut off", kClassAc3, {0x0B, 0x77, 0x00, 0x00}, 0},
        {"MPEG-1 layer II 224", kClassMpegAudio, {0xFF, 0xFD, 0xB4, 0x00}, 224},
        {"MPEG-1 layer II 384", kClassMpegAudio, {0xFF, 0xFD, 0xE4, 0x00}, 384},
        {"MPEG-1 layer III 320", kClassMpegAudio, {0xFF, 0xFB, 0xE4, 0x00}, 320},
        {"MPEG-2 layer II 160", kClassMpegAudio, {0xFF, 0xF5, 0xE4, 0x00}, 160},
        {"MPEG free format", kClassMpegAudio, {0xFF, 0xFD, 0x04, 0x00}, 0},
        {"MPEG bitrate index 15", kClassMpegAudio, {0xFF, 0xFD, 0xF4, 0x00}, 0},
        {"DTS 768", kClassDts, dts(15), 768},
        {"DTS 1536", kClassDts, dts(24), 1536},
        {"DTS 1411.2", kClassDts, dts(22), 1411},
        {"DTS open", kClassDts, dts(29), 0},
        {"DTS variable", kClassDts, dts(30), 0},
        {"DTS lossless", kClassDts, dts(31), 0},
        {"DTS without its rate byte", kClassDts, {0x7F, 0xFE, 0x80, 0x01, 0x00, 0x00, 0x7D, 0xB0, 0x35}, 0},
        {"an AC-3 header read as DTS", kClassDts, {0x0B, 0x77, 0x00, 0x00, 0x1E, 0, 0, 0, 0, 0}, 0},
        {"LPCM has no frame header", kClassLpcm, {0x0B, 0x77, 0x00, 0x00, 0x1E}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameBitrate(c.extractionClass, c.header.data(), c.header.size()), c.kbps) << c.what;
    EXPECT_EQ(FrameBitrate(kClassAc3, nullptr, 0), 0u);
}

// A disc's IFO may name other channels than its frames carry: the first
// frame's header says what a decoder plays. Frames from ffmpeg's encoders.
TEST(FrameAlignment, AFramesHeaderGivesItsChannels) {
    test_support::TempFolder temp;
    const struct {
        const char* codec;
        const char* layout;
        uint32_t extractionClass;
        uint32_t channels;
    } cases[] = {
        {"ac3", "mono", kClassAc3, 1},       {"ac3", "stereo", kClassAc3, 2}, {"ac3", "3.0", kClassAc3, 3},
        {"ac3", "quad", kClassAc3, 4},       {"ac3", "5.0", kClassAc3, 5},    {"ac3", "5.1", kClassAc3, 6},
        {"ac3", "2.1", kClassAc3, 3},        {"dca", "stereo", kClassDts, 2}, {"dca", "5.1", kClassDts, 6},
        {"dca", "5.0", kClassDts, 5},
    };
    for (const auto& c : cases) {
        const std::string file = temp / (std::string(c.codec) + c.layout + ".raw");
        ASSERT_EQ(test_support::Run(std::string("ffmpeg -nostdin -v error -f lavfi -i anullsrc=r=48000:cl=") + c.layout +
                                    " -t 0.1 -c:a " + c.codec + " -strict -2 -f " +
                                    (c.extractionClass == kClassAc3 ? "ac3" : "dts") + " '" + file + "'"),
                  0)
            << c.codec << " " << c.layout;
        const std::string bytes = test_support::ReadFile(file);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(FrameChannels(c.extractionClass, data, bytes.size()), c.channels) << c.codec << " " << c.layout;
    }
    EXPECT_EQ(FrameChannels(kClassMpegAudio, kCodecs[1].header.data(), kCodecs[1].header.size()), 0u);
    EXPECT_EQ(FrameChannels(kClassAc3, kCodecs[0].header.data(), kCodecs[0].header.size()), 0u) << "cut off";
}

}  // namespace
