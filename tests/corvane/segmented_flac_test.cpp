// One stream to FLAC on several cores: the file must be the one a single
// encoder makes, byte for byte, wherever the segments' edges fall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter.h"
#include "corvane/corvane.h"
#include "segmented_flac.h"
#include "test_support.h"

using namespace corvane_test;

namespace {

struct Outcome {
    uint32_t result = 0xFFFFFFFFu;
    corvane::ConversionReport report;
    std::string bytes;
};

Outcome convert(const std::vector<std::string>& sources, const std::string& destination, unsigned threads,
                int64_t segmentSamples, corvane::ConversionControl* control = nullptr,
                CorvanePercentFn percent = nullptr) {
    corvane::ConversionRequest request;
    request.sources = sources;
    request.outputs.push_back({destination, nullptr});
    request.chapterMarks = sources.size() > 1;
    request.segments.threads = threads;
    request.segments.samples = segmentSamples;
    request.percent = percent;
    request.percentContext = control;
    corvane::ConversionControl own;
    Outcome outcome;
    outcome.result = corvane::convert(request, control ? *control : own, &outcome.report);
    if (outcome.result == CORVANE_OK) outcome.bytes = readFile(destination);
    return outcome;
}

// A damaged run in the middle of the stream: bytes zeroed from a point
// between frames, as an unreadable sector run leaves them.
std::string damaged(const std::string& source, const std::string& dir, double at, size_t bytes) {
    std::string data = readFile(source);
    const size_t from = static_cast<size_t>(static_cast<double>(data.size()) * at);
    for (size_t i = from; i < from + bytes && i < data.size(); ++i) data[i] = 0;
    const std::string path = dir + "/damaged" + source.substr(source.rfind('.'));
    writeFile(path, data);
    return path;
}

struct Case {
    const char* label;
    std::string fixture;
    bool damage;
    int parts;  // sources, each a chapter
};

TEST(SegmentedFlac, EqualsOneEncoderWhereverTheEdgesFall) {
    const std::vector<Case> cases = {
        {"ac3", "long51.ac3", false, 1},         {"ac3 damaged", "long51.ac3", true, 1},
        {"ac3 chapters", "long51.ac3", false, 3}, {"dts", "stereo.dts", false, 1},
        {"dts damaged", "stereo.dts", true, 1},   {"dts 5.1", "surround51.dts", false, 2},
        {"mp2", "stereo.mp2", false, 1},
        {"mp2 damaged", "stereo.mp2", true, 1},   {"mp2 chapters", "stereo.mp2", false, 2},
        {"lpcm 24-bit", "stereo24_96k.wav", false, 1}, {"lpcm 16-bit", "stereo16.wav", false, 1},
    };
    // Segment lengths around a FLAC frame (4608 at 48 kHz) and a codec frame,
    // so that edges fall just before, on and after frame boundaries.
    const std::vector<int64_t> lengths = {1, 4608, 5000, 20000};
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<std::string> sources{fixture(c.fixture)};
        if (c.damage) sources = {damaged(sources[0], dir.path(), 0.4, 3000)};
        if (c.parts > 1) sources = cutAtPackets(sources[0], c.parts, dir.path());
        ASSERT_EQ(sources.size(), static_cast<size_t>(c.parts)) << c.label;
        const Outcome serial = convert(sources, dir.file("serial.flac"), 1, 0);
        ASSERT_EQ(serial.result, CORVANE_OK) << c.label;
        EXPECT_EQ(serial.report.segmentThreads, 0u);
        for (const int64_t length : lengths) {
            for (const unsigned threads : {2u, 5u}) {
                const std::string name = "t" + std::to_string(threads) + "-" + std::to_string(length) + ".flac";
                const Outcome parallel = convert(sources, dir.file(name), threads, length);
                ASSERT_EQ(parallel.result, CORVANE_OK) << c.label << " " << name;
                EXPECT_EQ(parallel.report.segmentThreads, threads) << c.label << " " << name;
                EXPECT_EQ(parallel.report.chapterStarts, serial.report.chapterStarts) << c.label << " " << name;
                EXPECT_TRUE(parallel.bytes == serial.bytes) << c.label << " " << name << " differs from one encoder";
            }
        }
        // Both decode to the samples of the source's own decode.
        const std::string depth = probe(dir.file("serial.flac")).bitsPerRawSample > 16 ? "s24le" : "s16le";
        EXPECT_TRUE(decodeSamples(dir.file("t5-5000.flac"), depth) == decodeSamples(dir.file("serial.flac"), depth))
            << c.label;
    }
}

// The frame number rewrite is the identity on a frame that already has it,
// at every length of the coded number.
TEST(SegmentedFlac, RenumberingKeepsTheFrameAndItsChecksums) {
    ScratchDir dir;
    const Outcome serial = convert({fixture("stereo16.wav")}, dir.file("x.flac"), 1, 0);
    ASSERT_EQ(serial.result, CORVANE_OK);
    // The first frame follows the metadata blocks.
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= serial.bytes.size();) {
        last = (static_cast<unsigned char>(serial.bytes[at]) & 0x80) != 0;
        const size_t length = (static_cast<unsigned char>(serial.bytes[at + 1]) << 16) |
                              (static_cast<unsigned char>(serial.bytes[at + 2]) << 8) |
                              static_cast<unsigned char>(serial.bytes[at + 3]);
        at += 4 + length;
    }
    const size_t next = serial.bytes.find("\xFF\xF8", at + 2);
    ASSERT_NE(next, std::string::npos);
    const auto* frame = reinterpret_cast<const uint8_t*>(serial.bytes.data() + at);
    const int size = static_cast<int>(next - at);
    std::vector<uint8_t> same;
    ASSERT_TRUE(corvane::renumberFlacFrame(frame, size, 0, &same));
    EXPECT_EQ(std::string(same.begin(), same.end()), serial.bytes.substr(at, size));
    for (const uint64_t number : {UINT64_C(127), UINT64_C(128), UINT64_C(2047), UINT64_C(2048), UINT64_C(1) << 35}) {
        std::vector<uint8_t> moved;
        ASSERT_TRUE(corvane::renumberFlacFrame(frame, size, number, &moved));
        std::vector<uint8_t> back;
        ASSERT_TRUE(corvane::renumberFlacFrame(moved.data(), static_cast<int>(moved.size()), 0, &back));
        EXPECT_EQ(std::string(back.begin(), back.end()), serial.bytes.substr(at, size)) << number;
    }
    EXPECT_FALSE(corvane::renumberFlacFrame(frame + 1, size - 1, 0, &same));
}

// Sources whose rates differ need a resampler with memory across the
// edges: the converter goes back to one encoder and the result is its.
TEST(SegmentedFlac, ARateChangeFallsBackToOneEncoder) {
    ScratchDir dir;
    const std::vector<std::string> sources{fixture("quiet24.wav"), fixture("stereo24_96k.wav")};
    const Outcome serial = convert(sources, dir.file("serial.flac"), 1, 0);
    ASSERT_EQ(serial.result, CORVANE_OK);
    const Outcome parallel = convert(sources, dir.file("parallel.flac"), 4, 4608);
    ASSERT_EQ(parallel.result, CORVANE_OK);
    EXPECT_EQ(parallel.report.segmentThreads, 0u);
    EXPECT_TRUE(parallel.bytes == serial.bytes);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"parallel.flac", "serial.flac"}));
}

void CORVANE_CDECL stopAtTenPercent(void* context, uint32_t percent) {
    if (percent >= 10) static_cast<corvane::ConversionControl*>(context)->requestStop();
}

TEST(SegmentedFlac, AStopMidwayLeavesNothing) {
    ScratchDir dir;
    corvane::ConversionControl control;
    const Outcome stopped = convert({fixture("long51.ac3")}, dir.file("x.flac"), 4, 4608, &control, &stopAtTenPercent);
    EXPECT_EQ(stopped.result, CORVANE_ERR_STOPPED);
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
