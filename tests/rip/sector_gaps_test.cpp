// The sectors a rip passed over, as the engine names them: every way of
// ripping a range (Extract, Rip, CopyOrRip, RipChapterGroup) gives the same
// run for the same unreadable sectors, on the title's timeline; the
// sectors a cut part lacks come as skipped; a sound rip names none.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <corvane/corvane.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interface/engine.h"
#include "platform/platform.h"
#include "tests/support/disc_copies.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kestrin::SectorGap;

constexpr int64_t kSector = 2048;

// pal169's title 1 has one part (the run's sectors are the part's) and
// chapter 2 at sector 3531, 7.2 s. Its audio runs behind the video, so a
// chapter range starts some hundred sectors into the chapter: the faulty
// run lies further in, a few sectors into a VOBU, well inside every range
// that holds chapter 2.
constexpr int64_t kChapter2Sector = 3531;
constexpr double kChapter2Seconds = 7.2;
constexpr int64_t kLookFrom = kChapter2Sector + 1000;
constexpr int64_t kBadCount = 40;
int64_t g_firstBad = 0;

// The navigation packs of a part: sector and presentation start (the PCI's
// vobu_s_ptm, bytes 57-60 of the pack).
std::vector<std::pair<int64_t, uint32_t>> NavigationPacks(const std::string& part) {
    const std::string bytes = test_support::ReadFile(part);
    std::vector<std::pair<int64_t, uint32_t>> packs;
    for (size_t at = 0; at + kSector <= bytes.size(); at += kSector) {
        const auto* s = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        if (s[14] || s[15] || s[16] != 1 || s[17] != 0xBB || s[41] != 0xBF) continue;
        packs.emplace_back(static_cast<int64_t>(at) / kSector,
                           static_cast<uint32_t>(s[57]) << 24 | s[58] << 16 | s[59] << 8 | s[60]);
    }
    return packs;
}

// Where the run plays: from its VOBU's start to the next VOBU's, on the
// title's timeline through chapter 2's first VOBU.
struct Expected {
    double start = 0, end = 0;
} g_expected;

class SectorGaps : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRIN_REQUIRE_DISC("pal169");
        const auto packs = NavigationPacks(test_support::DiscFolder("pal169") + "/VIDEO_TS/VTS_01_1.VOB");
        const auto chapter = std::find_if(packs.begin(), packs.end(), [](const auto& p) { return p.first == kChapter2Sector; });
        const auto at = std::find_if(packs.begin(), packs.end(), [](const auto& p) { return p.first >= kLookFrom; });
        ASSERT_NE(chapter, packs.end());
        ASSERT_TRUE(at != packs.end() && at + 1 != packs.end());
        ASSERT_GT(at[1].first, at->first + 3 + kBadCount) << "a VOBU longer than the run";
        g_firstBad = at->first + 3;
        g_expected = {kChapter2Seconds + (at->second - chapter->second) / 90000.0,
                      kChapter2Seconds + (at[1].second - chapter->second) / 90000.0};
        disc_ = kestrin::Disc::Open(test_support::DiscFolder("pal169"));
        ASSERT_TRUE(disc_);
        disc_->Scan();
        ASSERT_TRUE(work_.ok()) << work_.error();
    }
    void TearDown() override { platform::SetReadFaultHook(nullptr); }

    std::unique_ptr<kestrin::Disc> disc_;
    kestrin::PrivateFolder work_;
    test_support::TempFolder out_;
};

// The faulty run is one gap, however the pump's skips of five cut it,
// from its VOBU's start to the next VOBU's.
void ExpectTheFaultyRun(const std::vector<SectorGap>& gaps) {
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].kind, SectorGap::Kind::Damaged);
    EXPECT_EQ(gaps[0].firstSector, g_firstBad);
    EXPECT_EQ(gaps[0].lastSector, g_firstBad + kBadCount - 1);
    EXPECT_NEAR(gaps[0].startSeconds, g_expected.start, 0.0001);
    EXPECT_NEAR(gaps[0].endSeconds, g_expected.end, 0.0001);
    EXPECT_GT(gaps[0].startSeconds, kChapter2Seconds);
    EXPECT_LT(gaps[0].endSeconds, kChapter2Seconds + 7.2);
}

TEST_F(SectorGaps, EveryRipOfTheRangeNamesTheSameUnreadableRun) {
    test_support::FailSectorReads(g_firstBad, kBadCount);
    const kestrin::Title title = disc_->TitleAt(1);
    ASSERT_EQ(title.chapters[1].titleLbaStart, kChapter2Sector);
    ASSERT_EQ(title.audio.size(), 4u);

    struct Range {
        uint32_t first, last;
    };
    for (const Range range : {Range{0, 0}, Range{2, 2}, Range{1, 3}}) {
        SCOPED_TRACE(testing::Message() << "chapters " << range.first << "-" << range.last);
        // One pass for the four streams of a whole title; several where
        // their chapter cuts differ: the run comes once either way.
        std::vector<SectorGap> extracted;
        std::vector<kestrin::ExtractedStream> files;
        kestrin::ExtractionJob job{1, range.first, range.last, {1, 2, 3, 4}};
        job.gaps = &extracted;
        ASSERT_EQ(kestrin::Extract(*disc_, job, work_, &files), KESTRIN_OK);
        ExpectTheFaultyRun(extracted);
        for (const kestrin::ExtractedStream& file : files) fs::remove(file.path);

        const std::string tag = std::to_string(range.first) + "-" + std::to_string(range.last);
        for (const auto& [stream, extension] : {std::pair{3u, "wav"}, {1u, "ac3"}}) {
            // The LPCM stream goes through the converter, the AC-3 one is a
            // stream copy.
            std::vector<SectorGap> ripped = {SectorGap{}};  // what was there goes
            kestrin::RipJob rip;
            rip.title = 1;
            rip.firstChapter = range.first;
            rip.lastChapter = range.last;
            rip.stream = stream;
            rip.destination = out_ / ("t1c" + tag + "a" + std::to_string(stream) + "." + extension);
            rip.gaps = &ripped;
            ASSERT_EQ(kestrin::CopyOrRip(*disc_, rip, work_), KESTRIN_OK);
            ExpectTheFaultyRun(ripped);
        }
    }

    std::vector<SectorGap> grouped;
    kestrin::ChapterGroupJob group;
    group.title = 1;
    group.firstChapter = 1;
    group.lastChapter = 3;
    group.stream = 1;
    group.gaps = &grouped;
    size_t files = 0;
    ASSERT_EQ(kestrin::RipChapterGroup(*disc_, group, work_,
                                       [&](const std::vector<kestrin::ChapterFile>& chapters, const kestrin::ChapterConverter&) {
                                           files = chapters.size();
                                           return static_cast<uint32_t>(CORVANE_OK);
                                       }),
              KESTRIN_OK);
    EXPECT_EQ(files, 3u);
    ExpectTheFaultyRun(grouped);

    // Outside the range, the run is no gap of it.
    std::vector<SectorGap> elsewhere = {SectorGap{}};
    std::vector<kestrin::ExtractedStream> chapter3;
    kestrin::ExtractionJob job{1, 3, 3, {1}};
    job.gaps = &elsewhere;
    ASSERT_EQ(kestrin::Extract(*disc_, job, work_, &chapter3), KESTRIN_OK);
    EXPECT_TRUE(elsewhere.empty());
}

// A first part cut mid-chapter: the sectors it lacks are skipped, not
// damaged, from the cut to the part's end in the run, and their time runs
// on from before the cut to where the second part's audio begins.
TEST_F(SectorGaps, WhatACutPartLacksIsSkipped) {
    KESTRIN_REQUIRE_DISC("split3");
    const std::string part1 = test_support::DiscFolder("split3") + "/VIDEO_TS/VTS_01_1.VOB";
    const int64_t partSectors = static_cast<int64_t>(fs::file_size(part1)) / kSector;
    const int64_t cutAt = partSectors / 2;
    test_support::CutCopy copy("split3", {{1, cutAt * kSector}});
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(copy.root());
    ASSERT_TRUE(disc);
    disc->Scan();
    const std::vector<kestrin::ChapterTime> times = disc->ChapterTimes(1);
    ASSERT_FALSE(times.empty());
    const double titleSeconds = static_cast<double>(times.back().start + times.back().length) / 90000.0;

    std::vector<SectorGap> gaps;
    std::vector<kestrin::ExtractedStream> files;
    kestrin::ExtractionJob job{1, 0, 0, {1}};
    job.gaps = &gaps;
    ASSERT_EQ(kestrin::Extract(*disc, job, work_, &files), KESTRIN_OK);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].kind, SectorGap::Kind::Skipped);
    EXPECT_EQ(gaps[0].firstSector, cutAt);
    EXPECT_EQ(gaps[0].lastSector, partSectors - 1);
    EXPECT_GT(gaps[0].startSeconds, 0.0);
    EXPECT_LT(gaps[0].startSeconds, gaps[0].endSeconds);
    EXPECT_LE(gaps[0].endSeconds, titleSeconds);
}

TEST_F(SectorGaps, ASoundRipNamesNone) {
    std::vector<SectorGap> gaps = {SectorGap{}};
    kestrin::RipJob rip;
    rip.title = 1;
    rip.stream = 1;
    rip.destination = out_ / "whole.ac3";
    rip.gaps = &gaps;
    ASSERT_EQ(kestrin::CopyOrRip(*disc_, rip, work_), KESTRIN_OK);
    EXPECT_TRUE(gaps.empty());
}

}  // namespace
