// A stream copy that the extraction writes straight into the destination
// (kestrin::CopyOrRip, and kestrin::Extract with targets): the same bytes
// as the converter's copy of the intermediate and as ffmpeg's copy of the
// authoring source, across VOB parts and from an image; a stop leaves
// neither a staged file nor a destination; a taken name sends the file to
// the free name beside it; and the command writes each byte once.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interface/engine.h"
#include "tests/extract/disc_fixture.h"
#include "tests/support/read_count.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempFolder;

bool IsStop(uint32_t result) { return (result & 0xFFF) == 5; }

// The files in folder; a private folder's owner mark aside.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "owner") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The extension a stream copy of the stream takes; empty for LPCM.
std::string CopyExtension(const AudioTrackInfo& audio) {
    if (audio.codec != KESTRIN_CODEC_AC3 && audio.codec != KESTRIN_CODEC_DTS && audio.codec != KESTRIN_CODEC_MPEG)
        return {};
    return kestrin::FactsOfCodec(audio.codec).extension;
}

kestrin::RipJob CopyJob(uint32_t title, uint32_t first, uint32_t last, uint32_t stream, const std::string& dest) {
    kestrin::RipJob job;
    job.title = title;
    job.firstChapter = first;
    job.lastChapter = last;
    job.stream = stream;
    job.destination = dest;
    return job;
}

// --- Bytes ---

struct CopyCase {
    const char* profile;
    const char* image;  // inside the disc folder; empty: the folder itself
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.profile << (c.image[0] ? "/" : "") << c.image; }

class StreamCopyBytes : public ::testing::TestWithParam<CopyCase> {};

// Every AC-3, DTS and MPEG audio stream of every title, whole and in
// chapters: the direct copy holds what the converter's copy holds, and a
// whole title what ffmpeg copies out of the authoring source.
TEST_P(StreamCopyBytes, AreTheConvertersCopyAndFfmpegs) {
    const CopyCase c = GetParam();
    KESTRIN_REQUIRE_DISC(c.profile);
    const std::string folder = test_support::DiscFolder(c.profile);
    const nlohmann::json manifest = disc_fixture::Manifest(c.profile);
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(c.image[0] ? folder + "/" + c.image : folder);
    ASSERT_TRUE(disc);
    disc->Scan();
    TempFolder temp;
    const kestrin::PrivateFolder privateFolder;
    test_support::TraceLog trace;
    std::map<std::string, int> copied;
    for (uint32_t t = 1; t <= disc->TitleCount(); ++t) {
        const kestrin::Title title = disc->TitleAt(t);
        if (!title.usable()) continue;
        const nlohmann::json& described = manifest["titles"][t - 1];
        const uint32_t chapters = static_cast<uint32_t>(title.chapters.size());
        std::vector<std::pair<uint32_t, uint32_t>> selections{{0, 0}, {1, 1}};
        if (chapters >= 3) selections.push_back({2, chapters});
        for (uint32_t a = 1; a <= title.audio.size(); ++a) {
            const std::string extension = CopyExtension(title.audio[a - 1]);
            if (extension.empty()) continue;
            for (const auto& [first, last] : selections) {
                SCOPED_TRACE("title " + std::to_string(t) + " stream " + std::to_string(a) + " chapters " +
                             std::to_string(first) + "-" + std::to_string(last));
                std::string direct, converted;
                ASSERT_EQ(kestrin::CopyOrRip(*disc, CopyJob(t, first, last, a, temp / ("direct." + extension)),
                                             privateFolder, &direct),
                          KESTRIN_OK);
                ASSERT_EQ(kestrin::Rip(*disc, CopyJob(t, first, last, a, temp / ("converted." + extension)),
                                       privateFolder, &converted),
                          KESTRIN_OK);
                const std::string bytes = ReadFile(direct);
                ASSERT_GE(bytes.size(), 1024u);
                EXPECT_TRUE(bytes == ReadFile(converted)) << "differs from the converter's copy";
                if (first == 0) {
                    const nlohmann::json& stream = described["audio"][a - 1];
                    const std::string expected = disc_fixture::FfmpegCopy(
                        folder + "/" + described["source"].get<std::string>(),
                        stream["source_stream"].get<std::string>(), stream["codec"], temp / "ffmpeg.out");
                    EXPECT_TRUE(bytes == expected) << "differs from ffmpeg's copy of the source";
                }
                fs::remove(direct);
                fs::remove(converted);
                ++copied[extension];
            }
        }
    }
    EXPECT_EQ(Entries(temp.path()), std::vector<std::string>{"ffmpeg.out"});
    EXPECT_EQ(Entries(privateFolder.path()), std::vector<std::string>{});
    // Each of them went the direct way, not through the converter.
    EXPECT_EQ(trace.LinesStartingWith("CopyStreamToFile...................out").size(),
              static_cast<size_t>(copied["ac3"] + copied["dts"] + copied["mp2"]));
    EXPECT_GT(copied["ac3"] + copied["mp2"], 0);
}

INSTANTIATE_TEST_SUITE_P(SampleDiscs, StreamCopyBytes,
                         ::testing::Values(CopyCase{"pal169", ""},           // AC-3, MPEG audio, DTS
                                           CopyCase{"split3", ""},           // titles across VOB parts
                                           CopyCase{"pal169", "disc.iso"},   // an image
                                           CopyCase{"ntsc43", ""}));         // two MPEG audio streams, two title sets

// Every framed stream of a title in one pass, each into its own target, the
// LPCM stream into the folder beside them: each target is its stream's own
// extraction, and a target whose name is taken fails the pass without
// touching that file or leaving any other.
TEST(StreamCopyTargets, TakeSeveralStreamsInOnePass) {
    KESTRIN_REQUIRE_DISC("pal169");
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc);
    disc->Scan();
    const kestrin::Title title = disc->TitleAt(1);
    TempFolder temp;
    kestrin::ExtractionJob job{1, 2, 3, {}};
    for (uint32_t a = 1; a <= title.audio.size(); ++a) {
        job.streams.push_back(a);
        const std::string extension = CopyExtension(title.audio[a - 1]);
        job.targets.push_back(extension.empty() ? "" : temp / ("s" + std::to_string(a) + "." + extension));
    }
    ASSERT_EQ(job.streams.size(), 4u);

    const kestrin::PrivateFolder folder;
    std::vector<kestrin::ExtractedStream> out;
    ASSERT_EQ(kestrin::Extract(*disc, job, folder, &out), KESTRIN_OK);
    ASSERT_EQ(out.size(), job.streams.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(job.streams[i]));
        if (!job.targets[i].empty()) {
            EXPECT_EQ(out[i].path, job.targets[i]);
        }
        kestrin::ExtractionJob alone{1, 2, 3, {job.streams[i]}};
        const kestrin::PrivateFolder own;
        std::vector<kestrin::ExtractedStream> expected;
        ASSERT_EQ(kestrin::Extract(*disc, alone, own, &expected), KESTRIN_OK);
        EXPECT_TRUE(ReadFile(out[i].path) == ReadFile(expected[0].path));
    }
    EXPECT_EQ(Entries(folder.path()).size(), 1u) << "only the LPCM stream's intermediate";
    for (const kestrin::ExtractedStream& stream : out) fs::remove(stream.path);

    // Somebody's file at the first target's name: the streams after it are
    // extracted but not kept, and that file stays as it was.
    test_support::WriteFile(job.targets.front(), "somebody's");
    out.clear();
    EXPECT_NE(kestrin::Extract(*disc, job, folder, &out), KESTRIN_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadFile(job.targets.front()), "somebody's");
    EXPECT_EQ(Entries(temp.path()), std::vector<std::string>{fs::path(job.targets.front()).filename().string()});
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{});
}

// --- Control and names ---

// What the progress callback does at a percent, on the rip's thread.
struct OnProgress {
    kestrin::Disc* disc = nullptr;
    uint32_t stopAt = 101;
    uint32_t takeAt = 101;
    std::string take;  // the name given to another file at takeAt
    std::vector<uint32_t> percents;
};
OnProgress* g_on = nullptr;

struct Progress final : kestrin::ProgressObserver {
    void OnPercent(uint32_t percent) override {
        if (!g_on) return;
        g_on->percents.push_back(percent);
        if (percent >= g_on->stopAt) g_on->disc->Stop();
        if (percent >= g_on->takeAt && !g_on->take.empty() && !fs::exists(g_on->take))
            test_support::WriteFile(g_on->take, "another rip's");
    }
};

class StreamCopyControl : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRIN_REQUIRE_DISC("pal169");
        disc = kestrin::Disc::Open(test_support::DiscFolder("pal169"));
        ASSERT_TRUE(disc);
        disc->Scan();
        const kestrin::Title title = disc->TitleAt(1);
        for (uint32_t a = 1; a <= title.audio.size(); ++a)
            if (title.audio[a - 1].codec == KESTRIN_CODEC_DTS) dts = a;
        ASSERT_NE(dts, 0u);
        on.disc = disc.get();
        g_on = &on;
    }
    void TearDown() override { g_on = nullptr; }

    uint32_t Copy(const std::string& dest, std::string* written) {
        kestrin::RipJob job = CopyJob(1, 0, 0, dts, dest);
        Progress observer;
        job.observer = &observer;
        return kestrin::CopyOrRip(*disc, job, privateFolder, written);
    }

    std::unique_ptr<kestrin::Disc> disc;
    uint32_t dts = 0;
    OnProgress on;
    TempFolder temp;
    const kestrin::PrivateFolder privateFolder;
};

// A stop in the middle of the pass, and one at its last report, when every
// byte is written and only the publish is left: neither leaves a file.
TEST_F(StreamCopyControl, AStopLeavesNoFile) {
    for (const uint32_t at : {30u, 100u}) {
        SCOPED_TRACE("stop at " + std::to_string(at));
        on.stopAt = at;
        on.percents.clear();
        std::string written;
        EXPECT_TRUE(IsStop(Copy(temp / "x.dts", &written)));
        EXPECT_TRUE(written.empty());
        EXPECT_EQ(Entries(temp.path()), std::vector<std::string>{});
        ASSERT_FALSE(on.percents.empty());
        EXPECT_GE(on.percents.back(), at);
    }
    // The next rip on the disc runs whole, its progress the one phase's.
    on.stopAt = 101;
    on.percents.clear();
    std::string written;
    ASSERT_EQ(Copy(temp / "x.dts", &written), KESTRIN_OK);
    EXPECT_EQ(written, temp / "x.dts");
    EXPECT_TRUE(std::is_sorted(on.percents.begin(), on.percents.end()));
    EXPECT_EQ(on.percents.back(), 100u);
    EXPECT_EQ(Entries(temp.path()), std::vector<std::string>{"x.dts"});
}

// A name taken before the rip, and one taken by another writer while the
// stream is being copied: the copy goes to the free name beside it, and the
// other file stays as it is.
TEST_F(StreamCopyControl, ATakenNameSendsTheCopyBeside) {
    test_support::WriteFile(temp / "before.dts", "somebody's");
    std::string written;
    ASSERT_EQ(Copy(temp / "before.dts", &written), KESTRIN_OK);
    EXPECT_EQ(written, temp / "before_.dts");

    on.takeAt = 50;
    on.take = temp / "during.dts";
    ASSERT_EQ(Copy(temp / "during.dts", &written), KESTRIN_OK);
    EXPECT_EQ(written, temp / "during_.dts");
    EXPECT_EQ(ReadFile(temp / "during.dts"), "another rip's");
    EXPECT_EQ(ReadFile(temp / "before.dts"), "somebody's");
    EXPECT_TRUE(ReadFile(temp / "during_.dts") == ReadFile(temp / "before_.dts"));
    EXPECT_EQ(Entries(temp.path()), (std::vector<std::string>{"before.dts", "before_.dts", "during.dts", "during_.dts"}));
}

// --- The command ---
#if defined(KESTRIN_CLI_BINARY)

// What this process's reaped children wrote through write calls.
long long ChildrenWrote() { return test_support::IoCount("wchar:"); }

// The stream goes to the disk once: the command writes little more than the
// file (an intermediate and a converted copy would be twice its size).
TEST(StreamCopyCommand, WritesTheStreamOnce) {
    KESTRIN_REQUIRE_DISC("pal169");
    if (ChildrenWrote() < 0) GTEST_SKIP() << "no /proc/self/io";
    TempFolder temp;
    for (const char* lang : {"en", "ja"}) {
        const std::string dest = temp / (std::string(lang) == "en" ? "x.ac3" : "x.dts");
        SCOPED_TRACE(dest);
        const long long before = ChildrenWrote();
        ASSERT_EQ(test_support::Run(std::string(KESTRIN_CLI_BINARY) + " rip --quiet --lang " + lang + " -o '" + dest +
                                    "' '" + test_support::DiscFolder("pal169") + "'"),
                  0);
        const long long wrote = ChildrenWrote() - before;
        const auto size = static_cast<long long>(fs::file_size(dest));
        EXPECT_GE(wrote, size);
        EXPECT_LT(wrote, size + size / 4) << wrote << " bytes written for a file of " << size;
    }
}
#endif

}  // namespace
