// AudioConvertChapters: a title's chapter files decoded as one stream, into
// one file per chapter (joined, they are the whole stream) or into one file
// with chapter marks at the chapters' first samples, or at the samples of
// the chapter times the host gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/read_count.h"
#include "corvane/corvane.h"
#include "test_support.h"

using namespace corvane_test;

namespace {

// The number of pieces each title is cut into and of the names made by namesIn. The title lists
// and cut lists below are written for three, so they have to change along with it.
constexpr int kParts = 3;

// The arrays a host hands over, kept alive together.
struct ChapterJob {
    std::vector<std::string> sources, destinations;
    std::vector<const char*> sourcePointers, destinationPointers, titles;
    std::vector<void*> headers;
    std::vector<int64_t> cuts;  // 90 kHz ticks; empty = none
    int64_t end = -1;           // chapter_end when not -1
    // Filled with the largest value, which no real chapter start has, so an entry the call leaves
    // unwritten fails the comparisons.
    std::vector<uint64_t> starts;
    CorvaneChapterJob job{};

    ChapterJob(std::vector<std::string> from, std::vector<std::string> to)
        : sources(std::move(from)), destinations(std::move(to)), starts(sources.size(), ~uint64_t{0}) {
        for (const std::string& s : sources) sourcePointers.push_back(s.c_str());
        for (const std::string& d : destinations) destinationPointers.push_back(d.c_str());
        job.source_count = static_cast<uint32_t>(sources.size());
        job.sources = sourcePointers.data();
        job.destination_count = static_cast<uint32_t>(destinations.size());
        job.destinations = destinationPointers.data();
        job.chapter_starts = starts.data();
    }
    uint32_t run() {
        if (!titles.empty()) job.chapter_titles = titles.data();
        if (!headers.empty()) job.av_headers = headers.data();
        if (!cuts.empty()) job.chapter_cuts = cuts.data();
        if (end >= 0) job.chapter_end = &end;
        return AudioConvertChapters(&job, nullptr, 0);
    }
};

// Numbers from 1, so the stem "chapter-" with "flac" gives chapter-1.flac to chapter-3.flac.
std::vector<std::string> namesIn(const ScratchDir& dir, const std::string& stem, const std::string& extension) {
    std::vector<std::string> names;
    for (int i = 1; i <= kParts; ++i) names.push_back(dir.file(stem + std::to_string(i) + "." + extension));
    return names;
}

// Sample frames of a decoded file.
int64_t decodedSamples(const std::string& path) {
    // A file that cannot be probed gives -1, which keeps it apart from a readable file with no
    // samples, which gives 0.
    const ProbeResult facts = probe(path);
    if (!facts.ok || facts.channels <= 0) return -1;
    // s16le takes two bytes per channel: 192000 bytes of stereo are 192000 / (2 * 2) = 48000
    // sample frames.
    return static_cast<int64_t>(decodeSamples(path, "s16le").size()) / (2 * facts.channels);
}

struct SplitCase {
    const char* source;
    const char* extension;
};

// GoogleTest finds this operator through the type's namespace and prints the case as "source ->
// extension" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << c.source << " -> " << c.extension; }

class LosslessSplit : public ::testing::TestWithParam<SplitCase> {};

// Converts the pieces into chapter files and the uncut source into one file of the same format,
// then compares the decoded samples. Lost, repeated or padded samples at a seam would shift
// everything after it.
TEST_P(LosslessSplit, ChapterFilesJoinedAreTheWholeDecodeSampleForSample) {
    const SplitCase& c = GetParam();
    ScratchDir dir;
    ChapterJob split(cutAtPackets(fixture(c.source), kParts, dir.path()), namesIn(dir, "chapter-", c.extension));
    ASSERT_EQ(split.sources.size(), static_cast<size_t>(kParts));
    ASSERT_EQ(split.run(), CORVANE_OK);
    EXPECT_EQ(split.job.sample_rate, 48000u);

    const std::string whole = dir.file(std::string("whole.") + c.extension);
    ASSERT_EQ(AudioConvert(fixture(c.source).c_str(), whole.c_str(), nullptr, nullptr, 0), CORVANE_OK);
    const std::string expected = decodeSamples(whole, "s24le");
    ASSERT_FALSE(expected.empty());
    // The size of one sample frame in s24le: 6 bytes for stereo, 18 for six channels.
    const size_t frameBytes = 3 * static_cast<size_t>(probe(whole).channels);
    std::string joined;
    for (size_t i = 0; i < split.destinations.size(); ++i) {
        EXPECT_EQ(losslessBits(probe(split.destinations[i])), 24);
        // Each chapter's first sample is where the one before it ends.
        EXPECT_EQ(split.starts[i], joined.size() / frameBytes) << "chapter " << i + 1;
        // Appended only after the start was checked: until here joined holds just the earlier
        // chapters, so its length in frames is where this one has to begin.
        joined += decodeSamples(split.destinations[i], "s24le");
    }
    EXPECT_EQ(joined.size(), expected.size());
    // EXPECT_EQ would print both decodes on a mismatch, so only the verdict is compared.
    EXPECT_TRUE(joined == expected) << "the chapters do not join into the whole stream";
}

const SplitCase kLosslessCases[] = {
    {"surround51.ac3", "flac"}, {"surround51.ac3", "wav"}, {"stereo.dts", "flac"},
    {"stereo.mp2", "flac"},     {"stereo.mp2", "wav"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, LosslessSplit, ::testing::ValuesIn(kLosslessCases));

struct GaplessCase {
    const char* extension;
    int frameSamples;        // one codec frame at the output rate
    const char* marker;      // bytes that carry the encoder delay and padding; null: the container's timing does
};

std::ostream& operator<<(std::ostream& out, const GaplessCase& c) { return out << c.extension; }

class LossySplit : public ::testing::TestWithParam<GaplessCase> {};

// Lossy codecs work in whole frames, so lengths are compared with a tolerance. Without delay and
// padding data each file would decode with extra samples at its edges, and the error would grow
// with every chapter.
TEST_P(LossySplit, EachFileCarriesItsDelayAndTheLengthsAddUp) {
    const GaplessCase& c = GetParam();
    ScratchDir dir;
    ChapterJob split(cutAtPackets(fixture("long51.ac3"), kParts, dir.path()), namesIn(dir, "chapter-", c.extension));
    ASSERT_EQ(split.run(), CORVANE_OK);
    const int64_t whole = decodedSamples(fixture("long51.ac3"));
    int64_t sum = 0;
    for (size_t i = 0; i < split.destinations.size(); ++i) {
        SCOPED_TRACE("chapter " + std::to_string(i + 1));
        const int64_t length = decodedSamples(split.destinations[i]);
        // A chapter runs to the next one's start, and the last to the end of the source's decode.
        // Both are counted in sample frames, so this holds only while the output keeps the
        // source's sample rate.
        const int64_t cut = (i + 1 < split.starts.size() ? static_cast<int64_t>(split.starts[i + 1]) : whole) -
                            static_cast<int64_t>(split.starts[i]);
        EXPECT_NEAR(length, cut, c.frameSamples);
        sum += length;
        if (c.marker) {
            EXPECT_NE(readFile(split.destinations[i]).find(c.marker), std::string::npos) << "no " << c.marker;
        }
    }
    // Each file may be off by one frame, so the sum may be off by three: 3456 samples for MP3's
    // 1152.
    EXPECT_NEAR(sum, whole, c.frameSamples * kParts);
}

const GaplessCase kLossyCases[] = {
    {"mp3", 1152, "LAME"},  // the LAME/Xing header with delay and padding
    {"opus", 960, "OpusHead"},
    {"m4a", 1024, "elst"},  // the edit list that skips the priming samples
    {"ogg", 2048, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Formats, LossySplit, ::testing::ValuesIn(kLossyCases));

TEST(LossySplit, OpusFilesStateTheirPreSkip) {
    ScratchDir dir;
    ChapterJob split(cutAtPackets(fixture("surround51.ac3"), kParts, dir.path()), namesIn(dir, "chapter-", "opus"));
    ASSERT_EQ(split.run(), CORVANE_OK);
    for (const std::string& file : split.destinations) {
        const std::string bytes = readFile(file);
        const size_t head = bytes.find("OpusHead");
        ASSERT_NE(head, std::string::npos);
        // The pre-skip is a little-endian 16-bit number after the 8-byte magic, the version and
        // the channel count. Bytes 0x38 0x01 give 0x38 | 0x01 << 8 = 312. The casts keep a signed
        // char above 0x7F from turning negative.
        const unsigned preSkip = static_cast<uint8_t>(bytes[head + 10]) | static_cast<uint8_t>(bytes[head + 11]) << 8;
        EXPECT_GT(preSkip, 0u) << file;
    }
}

class ChapterMarks : public ::testing::TestWithParam<const char*> {};

// The same pieces go through twice, first into one file each and then into a single file. The
// split's starts serve as the reference for both the reported starts and the marks that ffprobe
// reads back.
TEST_P(ChapterMarks, SitWhereTheSplitCutsAndCarryTheirTitles) {
    ScratchDir dir;
    const std::vector<std::string> parts = cutAtPackets(fixture("surround51.ac3"), kParts, dir.path());
    ChapterJob split(parts, namesIn(dir, "chapter-", "flac"));
    ASSERT_EQ(split.run(), CORVANE_OK);

    // One destination for several sources selects the joined output with chapter marks.
    ChapterJob joined(parts, {dir.file(std::string("title.") + GetParam())});
    // There is one entry per chapter; the null one must come out as "Chapter 2", numbered from 1.
    joined.titles = {"Intro", nullptr, "Finale"};
    ASSERT_EQ(joined.run(), CORVANE_OK);
    EXPECT_EQ(joined.starts, split.starts);
    // The last argument turns off exceptions: bad output from ffprobe gives a discarded value,
    // which the next line reports as an ordinary failure.
    const auto probed = nlohmann::json::parse(probeJson(joined.destinations[0], "-show_chapters"), nullptr, false);
    ASSERT_FALSE(probed.is_discarded());
    const auto& chapters = probed["chapters"];
    ASSERT_EQ(chapters.size(), static_cast<size_t>(kParts));
    const char* names[] = {"Intro", "Chapter 2", "Finale"};
    for (int i = 0; i < kParts; ++i) {
        // ffprobe writes start_time as text in seconds. The tolerance of 1.1 ms leaves room for a
        // mark rounded to a whole millisecond.
        const double start = std::stod(chapters[i]["start_time"].get<std::string>());
        // Containers keep chapter times in milliseconds at best.
        EXPECT_NEAR(start, static_cast<double>(split.starts[i]) / split.job.sample_rate, 0.0011) << "chapter " << i + 1;
        EXPECT_EQ(chapters[i]["tags"].value("title", ""), names[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ChapterMarks, ::testing::Values("flac", "ogg", "opus", "mp3", "m4a"));

TEST(ChapterJobs, RefuseMixedSourcesAndFormatsAndLeaveNothingBehind) {
    ScratchDir dir;
    // This writes part-1.ac3 and part-2.ac3 into the folder, so after each refusal those two must
    // be its entire content.
    const std::vector<std::string> ac3 = cutAtPackets(fixture("surround51.ac3"), 2, dir.path());
    const std::string dts = fixture("stereo.dts");
    // In turn: sources of two codecs, destinations of two formats, and a second source that does
    // not exist. The last is a problem that lies behind a good first source, so it also covers
    // cleaning up.
    struct Case {
        std::vector<std::string> sources, destinations;
        uint32_t expected;
    } cases[] = {
        {{ac3[0], dts}, {dir.file("a.flac"), dir.file("b.flac")}, CORVANE_ERR_INPUT},
        {{ac3[0], ac3[1]}, {dir.file("a.flac"), dir.file("b.wav")}, CORVANE_ERR_UNSUPPORTED_FORMAT},
        {{ac3[0], dir.file("missing.ac3")}, {dir.file("a.flac"), dir.file("b.flac")}, CORVANE_ERR_INPUT},
    };
    for (Case& c : cases) {
        ChapterJob job(c.sources, c.destinations);
        EXPECT_EQ(job.run(), c.expected);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"part-1.ac3", "part-2.ac3"}));
    }
    // Several destinations need one source each. Three for two fits neither that nor the single
    // joined file, and counts as an output error.
    ChapterJob threeForTwo({ac3[0], ac3[1], ac3[1]}, {dir.file("a.flac"), dir.file("b.flac")});
    EXPECT_EQ(threeForTwo.run(), CORVANE_ERR_OUTPUT);
    EXPECT_EQ(AudioConvertChapters(nullptr, nullptr, 0), CORVANE_ERR_INPUT);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"part-1.ac3", "part-2.ac3"}));
}

// ---- Cuts at the chapters' times ---------------------------------------------

// Chapter times as a host finds them on a disc: the first a little before
// the first sample, the others nowhere near where the sources' frames begin.
const std::vector<int64_t> kCutTicks = {-300, 62837, 121237};

// The length a file states: MP4's edit list (FFmpeg's decoder trims only
// its start), the decoded samples of the others.
int64_t statedSamples(const std::string& path) {
    // The length check comes first because size() - 4 would wrap around for a shorter path.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".m4a") != 0) return decodedSamples(path);
    const auto probed = nlohmann::json::parse(probeJson(path, "-show_entries stream=duration_ts"), nullptr, false);
    if (probed.is_discarded() || probed["streams"].empty()) return -1;
    // duration_ts counts ticks of the track's time scale, which for these M4A files is the sample
    // rate, so the value is a number of samples. -1 stands for a missing one and matches no real
    // length.
    return probed["streams"][0].value("duration_ts", int64_t{-1});
}

int64_t cutSample(int64_t ticks, int rate) {
    // Adding half of 90000 rounds to the nearest sample. At 48000 Hz tick 62837 is 33513.07 and
    // gives 33513, tick 121237 is 64659.73 and gives 64660. A time before the audio, such as -300,
    // becomes 0.
    return ticks <= 0 ? 0 : (ticks * rate + 45000) / 90000;
}

// Chapter files of one title, as the extraction hands them over.
std::vector<std::string> chapterSources(const std::string& source, const ScratchDir& dir) {
    if (source.size() > 4 && source.compare(source.size() - 4, 4, ".wav") == 0) {
        // LPCM chapters end where the extraction ends them, at no frame.
        const int rate = probe(source).sampleRate;
        // Two cut points make the three pieces that kParts asks for. At 48000 Hz they are 33603
        // and 62411, while kCutTicks asks for 33513 and 64660: the first cut falls before its
        // source ends, the second after, so samples have to move across a seam in both directions.
        return cutWavAtSamples(source, {rate * 7 / 10 + 3, rate * 13 / 10 + 11}, dir.path());
    }
    return cutAtPackets(source, kParts, dir.path());
}

struct CutCase {
    const char* source;
    const char* extension;
    bool lossless;  // else: the lengths the gapless data states, exactly
};

std::ostream& operator<<(std::ostream& out, const CutCase& c) { return out << c.source << " -> " << c.extension; }

class ChapterCuts : public ::testing::TestWithParam<CutCase> {};

// The chapter times, not the ends of the source files, decide where each output begins and ends.
// Every length is compared exactly, for lossy formats too, through the length the file states.
TEST_P(ChapterCuts, FilesHoldExactlyTheSamplesBetweenTheCutsAndJoinIntoTheWhole) {
    const CutCase& c = GetParam();
    ScratchDir dir;
    ChapterJob split(chapterSources(fixture(c.source), dir), namesIn(dir, "chapter-", c.extension));
    ASSERT_EQ(split.sources.size(), static_cast<size_t>(kParts));
    split.cuts = kCutTicks;
    ASSERT_EQ(split.run(), CORVANE_OK);
    const int rate = static_cast<int>(split.job.sample_rate);

    const std::string whole = dir.file(std::string("whole.") + c.extension);
    ASSERT_EQ(AudioConvert(fixture(c.source).c_str(), whole.c_str(), nullptr, nullptr, 0), CORVANE_OK);
    const int64_t wholeLength = statedSamples(whole);
    const ProbeResult facts = probe(whole);
    // The cuts are computed at the job's rate and the last chapter's end comes from this file, so
    // the two rates have to agree before lengths can be subtracted.
    ASSERT_EQ(facts.sampleRate, rate);
    const size_t frameBytes = 3 * static_cast<size_t>(facts.channels);
    std::string joined;
    int64_t sum = 0;
    for (int i = 0; i < kParts; ++i) {
        SCOPED_TRACE("chapter " + std::to_string(i + 1));
        const int64_t start = cutSample(kCutTicks[i], rate);
        // At 48000 Hz chapter 2 runs from 33513 to 64660 and must state 31147 samples. The last
        // chapter has no next cut and ends with the whole.
        const int64_t end = i + 1 < kParts ? cutSample(kCutTicks[i + 1], rate) : wholeLength;
        EXPECT_EQ(split.starts[i], static_cast<uint64_t>(start));
        const int64_t length = statedSamples(split.destinations[i]);
        EXPECT_EQ(length, end - start);
        if (std::string(c.extension) == "m4a") {
            // Players that read no edit list take the length from iTunSMPB:
            // priming, padding and samples in hexadecimal.
            std::istringstream smpb(probe(split.destinations[i]).tags["itunsmpb"]);
            std::string zero, priming, padding, samples;
            smpb >> zero >> priming >> padding >> samples;
            // When the tag is missing the fields stay empty, and "-1" takes their place:
            // std::stoll would throw on an empty string, while -1 just fails the comparison.
            EXPECT_EQ(std::stoll(samples.empty() ? "-1" : samples, nullptr, 16), end - start);
            // The priming field reads 400 in hexadecimal, one AAC frame of 1024 samples.
            EXPECT_EQ(std::stoll(priming.empty() ? "-1" : priming, nullptr, 16), 1024);
        }
        sum += length;
        // Only lossless output can be compared sample for sample; for the others the exact lengths
        // and their sum have to do.
        if (c.lossless) joined += decodeSamples(split.destinations[i], "s24le");
    }
    EXPECT_EQ(sum, wholeLength);
    if (c.lossless) {
        EXPECT_EQ(joined.size() / frameBytes, static_cast<size_t>(wholeLength));
        EXPECT_TRUE(joined == decodeSamples(whole, "s24le")) << "the chapters do not join into the whole stream";
    }
}

const CutCase kCutCases[] = {
    {"surround51.ac3", "wav", true},     {"surround51.ac3", "flac", true}, {"stereo.mp2", "flac", true},
    {"stereo.dts", "wav", true},         {"stereo16.wav", "wav", true},    {"stereo24_96k.wav", "flac", true},
    {"surround51.ac3", "mp3", false},    {"surround51.ac3", "m4a", false}, {"surround51.ac3", "opus", false},
    {"stereo24_96k.wav", "mp3", false},  {"stereo24_96k.wav", "m4a", false},
};

INSTANTIATE_TEST_SUITE_P(Formats, ChapterCuts, ::testing::ValuesIn(kCutCases));

// Checks the two outputs that make no files cut at the sample: one file with marks, and AC-3
// copied into AC-3.
TEST(ChapterCuts, MarksSitAtTheCutsAndStreamCopiesStayWholeFrames) {
    ScratchDir dir;
    const std::vector<std::string> parts = cutAtPackets(fixture("surround51.ac3"), kParts, dir.path());
    ChapterJob marked(parts, {dir.file("title.flac")});
    marked.cuts = kCutTicks;
    ASSERT_EQ(marked.run(), CORVANE_OK);
    const auto probed = nlohmann::json::parse(probeJson(marked.destinations[0], "-show_chapters"), nullptr, false);
    ASSERT_FALSE(probed.is_discarded());
    ASSERT_EQ(probed["chapters"].size(), static_cast<size_t>(kParts));
    for (int i = 0; i < kParts; ++i) {
        // 48000 is the rate of this fixture, as the lossless split above also expects.
        const int64_t sample = cutSample(kCutTicks[i], 48000);
        EXPECT_EQ(marked.starts[i], static_cast<uint64_t>(sample));
        EXPECT_NEAR(std::stod(probed["chapters"][i]["start_time"].get<std::string>()), sample / 48000.0, 0.0011);
    }

    // A copy cannot cut a frame: each file is its source, and the starts
    // those of the sources.
    ChapterJob plain(parts, namesIn(dir, "plain-", "ac3"));
    ASSERT_EQ(plain.run(), CORVANE_OK);
    ChapterJob copied(parts, namesIn(dir, "copy-", "ac3"));
    copied.cuts = kCutTicks;
    ASSERT_EQ(copied.run(), CORVANE_OK);
    // The starts must describe the files as they are, so the given cuts may not show up in them.
    EXPECT_EQ(copied.starts, plain.starts);
    for (int i = 0; i < kParts; ++i) EXPECT_TRUE(readFile(copied.destinations[i]) == readFile(parts[i]));
}

// With the host's cuts the marks need no look at the sources before the
// conversion (which read each of them twice): each source is read once,
// and the last mark still ends where the audio does, its end amended in an
// ID3v2 tag once the sources are read.
TEST(ChapterCuts, MarksReadEachSourceOnceAndTheLastEndsWithTheAudio) {
    ScratchDir dir;
    const std::vector<std::string> parts = cutAtPackets(fixture("surround51.ac3"), kParts, dir.path());
    double sourceBytes = 0;
    for (const std::string& part : parts) sourceBytes += static_cast<double>(readFile(part).size());
    for (const char* extension : {"flac", "mp3", "m4a"}) {
        SCOPED_TRACE(extension);
        ChapterJob marked(parts, {dir.file(std::string("title.") + extension)});
        marked.cuts = kCutTicks;
        const long long before = test_support::BytesReadSoFar();
        ASSERT_EQ(marked.run(), CORVANE_OK);
        // MP4's muxer lays out its chapter track with the header: its
        // sources are looked at first.
        if (before >= 0 && std::string(extension) != "m4a")
            EXPECT_LT(static_cast<double>(test_support::BytesReadSoFar() - before), 1.5 * sourceBytes);
        if (std::string(extension) == "flac") continue;  // its marks carry no end
        const auto probed = nlohmann::json::parse(
            probeJson(marked.destinations[0], "-show_chapters -show_entries format=duration"), nullptr, false);
        ASSERT_FALSE(probed.is_discarded());
        ASSERT_EQ(probed["chapters"].size(), static_cast<size_t>(kParts));
        const double end = std::stod(probed["chapters"][kParts - 1]["end_time"].get<std::string>());
        const double length = static_cast<double>(decodedSamples(marked.destinations[0])) / marked.job.sample_rate;
        EXPECT_NEAR(end, length, 0.05);
    }
}

TEST(ChapterCuts, AMarginAroundTheChaptersIsLeftOutAtTheSampleOrByWholeFrames) {
    // A group's files carry frames before its first chapter and after its
    // last: a first cut above 0 and the end leave them out.
    constexpr int64_t kLead = 6000, kEnd = 150000;  // ticks: samples 3200 and 80000
    const std::string whole = decodeSamples(fixture("surround51.ac3"), "s24le");
    const size_t frameBytes = 6 * 3;
    ScratchDir dir;
    const std::vector<std::string> parts = cutAtPackets(fixture("surround51.ac3"), kParts, dir.path());
    ChapterJob split(parts, namesIn(dir, "chapter-", "wav"));
    split.cuts = {kLead, 62837, 121237};
    split.end = kEnd;
    ASSERT_EQ(split.run(), CORVANE_OK);
    EXPECT_EQ(split.starts, (std::vector<uint64_t>{0, 33513 - 3200, 64660 - 3200}));
    std::string joined;
    for (const std::string& file : split.destinations) joined += decodeSamples(file, "s24le");
    EXPECT_TRUE(joined == whole.substr(3200 * frameBytes, (80000 - 3200) * frameBytes));

    ChapterJob marked(parts, {dir.file("title.flac")});
    marked.cuts = split.cuts;
    marked.end = kEnd;
    ASSERT_EQ(marked.run(), CORVANE_OK);
    EXPECT_EQ(marked.starts, split.starts);
    EXPECT_EQ(statedSamples(marked.destinations[0]), 80000 - 3200);

    // A copy keeps the frames that play most of their samples inside:
    // 1536-sample frames, the lead ends 2.08 frames in (the third frame
    // stays), the end 52.08 frames in (the 53rd goes).
    ChapterJob plain(parts, namesIn(dir, "plain-", "ac3"));
    ASSERT_EQ(plain.run(), CORVANE_OK);
    ChapterJob copied(parts, namesIn(dir, "copy-", "ac3"));
    copied.cuts = split.cuts;
    copied.end = kEnd;
    ASSERT_EQ(copied.run(), CORVANE_OK);
    std::string plainJoined, copiedJoined;
    for (const std::string& file : plain.destinations) plainJoined += readFile(file);
    for (const std::string& file : copied.destinations) copiedJoined += readFile(file);
    const size_t frame = 384000 / 8 * 1536 / 48000;  // bytes of the fixture's frames
    EXPECT_TRUE(copiedJoined == plainJoined.substr(2 * frame, 50 * frame));
}

TEST(ChapterCuts, OutOfOrderOrLateCutsStillJoinIntoTheWhole) {
    // An entry before the one ahead counts as that one (a first one below
    // 0 as 0), and cuts past the end of the audio leave their chapters
    // empty.
    const struct {
        std::vector<int64_t> ticks;
        std::vector<uint64_t> starts;
        int emptyChapter;
    } cases[] = {
        {{-4500, 9000, 4500}, {0, 4800, 4800}, 2},
        {{0, 9000, INT64_C(90000) * 3600}, {0, 4800, 172800000}, 3},
    };
    const std::string whole = decodeSamples(fixture("surround51.ac3"), "s24le");
    for (const auto& c : cases) {
        ScratchDir dir;
        ChapterJob split(cutAtPackets(fixture("surround51.ac3"), kParts, dir.path()), namesIn(dir, "chapter-", "wav"));
        split.cuts = c.ticks;
        ASSERT_EQ(split.run(), CORVANE_OK);
        EXPECT_EQ(split.starts, c.starts);
        EXPECT_EQ(decodedSamples(split.destinations[c.emptyChapter - 1]), 0);
        std::string joined;
        for (const std::string& file : split.destinations) joined += decodeSamples(file, "s24le");
        EXPECT_TRUE(joined == whole);
        EXPECT_EQ(dir.entries().size(), static_cast<size_t>(2 * kParts));
    }
}

TEST(ChapterCuts, AFailureAfterFinishedChaptersLeavesNoFileBehind) {
    // Early cuts finish the first files before the second source turns out
    // missing; none of them may appear.
    ScratchDir dir;
    const std::vector<std::string> parts = cutAtPackets(fixture("surround51.ac3"), 2, dir.path());
    for (const char* extension : {"flac", "m4a", "mp3"}) {
        SCOPED_TRACE(extension);
        ChapterJob split({parts[0], dir.file("missing.ac3"), parts[1]}, namesIn(dir, "chapter-", extension));
        // At 48000 Hz these are samples 0, 48 and 96, all near the start of the first source, so
        // two chapters are complete before the missing file is reached.
        split.cuts = {0, 90, 180};
        EXPECT_EQ(split.run(), CORVANE_ERR_INPUT);
        // The folder is shared by the three formats, so a file left by one of them would fail the
        // later rounds as well.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"part-1.ac3", "part-2.ac3"}));
    }
}

}  // namespace
