// Copies of the three-part sample disc with a part cut short: a range in
// sound parts rips and locates as on the whole disc; a range across a
// damaged part loses only the sectors the part lacks, never reads them from
// the next part, and is reported short.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/platform.h"
#include "tests/extract/disc_fixture.h"
#include "tests/support/disc_copies.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using disc_fixture::Extract;
using disc_fixture::Extraction;
using disc_fixture::CollectShortReports;
using disc_fixture::OpenDisc;

constexpr int64_t kSector = 2048;

// Whether damaged is whole with one run of bytes left out (none, when the
// gap held no packet of the stream): what a gap of skipped sectors does.
// Reading a later part off the sector grid, or from the wrong place, leaves
// no such common beginning and end.
bool IsWholeWithOneRunLeftOut(const std::string& whole, const std::string& damaged) {
    if (damaged.size() > whole.size()) return false;
    const size_t prefix = static_cast<size_t>(
        std::mismatch(damaged.begin(), damaged.end(), whole.begin()).first - damaged.begin());
    const size_t suffix = static_cast<size_t>(
        std::mismatch(damaged.rbegin(), damaged.rend(), whole.rbegin()).first - damaged.rbegin());
    return prefix + suffix >= damaged.size();
}

int64_t PartSectors(int part) {
    return static_cast<int64_t>(
               fs::file_size(test_support::DiscFolder("split3") + "/VIDEO_TS/VTS_01_" + std::to_string(part) + ".VOB")) /
           kSector;
}

class DamagedParts : public ::testing::Test {
protected:
    void SetUp() override { KESTRIN_REQUIRE_DISC("split3"); }
    void TearDown() override { platform::SetReadFaultHook(nullptr); }

    struct Rip {
        Extraction got;
        std::string bytes;
        std::vector<std::vector<uint32_t>> reports;
    };
    Rip RipOf(const std::string& root, uint32_t title, uint32_t first, uint32_t last) {
        OpenDisc disc(root);
        EXPECT_TRUE(disc.ok());
        disc_fixture::ShortReports().clear();
        Rip rip;
        rip.got = Extract(disc.session(), temp_.path(), title, first, last, 1, CollectShortReports);
        if (rip.got.result == KESTRIN_OK) rip.bytes = test_support::ReadFile(rip.got.path);
        rip.reports = disc_fixture::ShortReports();
        return rip;
    }

    test_support::TempFolder temp_;
};

TEST_F(DamagedParts, RangesInSoundPartsRipAsBeforeAndOthersLoseOnlyTheGap) {
    const int64_t part1 = PartSectors(1) * kSector;
    enum Expect { kSame, kGap };
    struct Case {
        const char* what;
        std::map<int, int64_t> cut;
        uint32_t title, first, last;
        Expect expect;
        int64_t damagedSectors;  // for kGap; 0: any number
    };
    const Case cases[] = {
        // Title 1 chapter 1 lies in part 1, chapter 2 across parts 1 and 2,
        // title 2 in parts 2 and 3.
        {"part 1 cut mid-sector: chapter in part 1", {{1, part1 - 1000}}, 1, 1, 1, kSame, 0},
        {"part 1 cut mid-sector: chapter across the cut", {{1, part1 - 1000}}, 1, 2, 2, kGap, 1},
        {"part 1 cut mid-sector: title in later parts", {{1, part1 - 1000}}, 2, 0, 0, kSame, 0},
        {"part 1 half: chapter across the gap", {{1, part1 / 2 / kSector * kSector}}, 1, 1, 1, kGap, 0},
        {"part 1 half: chapters starting in the gap", {{1, part1 / 2 / kSector * kSector}}, 1, 2, 3, kGap, 0},
        {"part 1 half: title in later parts", {{1, part1 / 2 / kSector * kSector}}, 2, 0, 0, kSame, 0},
        {"last part half: title in parts 1 and 2", {{3, PartSectors(3) / 2 * kSector}}, 1, 0, 0, kSame, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rip whole = RipOf(test_support::DiscFolder("split3"), c.title, c.first, c.last);
        ASSERT_EQ(whole.got.result, KESTRIN_OK);
        EXPECT_TRUE(whole.reports.empty());
        test_support::CutCopy copy("split3", c.cut);
        test_support::TraceLog log;
        const Rip damaged = RipOf(copy.root(), c.title, c.first, c.last);
        ASSERT_EQ(damaged.got.result, KESTRIN_OK) << "a shorter but valid rip";
        if (c.expect == kSame) {
            EXPECT_TRUE(damaged.bytes == whole.bytes) << "a range in sound parts rips as on the whole disc";
            EXPECT_TRUE(damaged.reports.empty());
            continue;
        }
        EXPECT_TRUE(IsWholeWithOneRunLeftOut(whole.bytes, damaged.bytes))
            << damaged.bytes.size() << " of " << whole.bytes.size() << " bytes";
        ASSERT_EQ(damaged.reports.size(), 1u) << "reported once";
        const std::vector<uint32_t>& report = damaged.reports[0];
        EXPECT_EQ(report[0], static_cast<uint32_t>(KESTRIN_PROGRESS_SHORT));
        if (c.damagedSectors) {
            EXPECT_EQ(report[1], static_cast<uint32_t>(c.damagedSectors));
        }
        EXPECT_GT(report[1], 0u);
        // The audio obtained falls short by about the gap's share.
        const double gapShare = static_cast<double>(whole.bytes.size() - damaged.bytes.size()) / whole.bytes.size();
        EXPECT_NEAR(report[3] - static_cast<double>(report[2]), gapShare * report[3], 600.0)
            << report[2] << " ms of " << report[3] << " ms";
        EXPECT_EQ(log.LinesStartingWith("Kestrin_VobExtractAudio.....short obtained=").size(), 1u);
        EXPECT_EQ(log.LinesStartingWith("damaged.......szSour=").size(), 1u);
    }
}

TEST_F(DamagedParts, AHalfFirstPartLeavesLaterLookUpsAsTheyWere) {
    test_support::CutCopy copy("split3", {{1, PartSectors(1) / 2 * kSector}});
    OpenDisc whole(test_support::DiscFolder("split3"));
    OpenDisc damaged(copy.root());
    ASSERT_TRUE(whole.ok() && damaged.ok());
    for (uint32_t chapter = 0; chapter <= 3; ++chapter) {
        SCOPED_TRACE(chapter);
        VobLocation want[10]{}, got[10]{};
        uint32_t wantCount = 0, gotCount = 0;
        ASSERT_EQ(Kestrin_VOBLocate(whole.handle(), 2, chapter, &wantCount, want), KESTRIN_OK);
        ASSERT_EQ(Kestrin_VOBLocate(damaged.handle(), 2, chapter, &gotCount, got), KESTRIN_OK);
        ASSERT_EQ(gotCount, wantCount);
        for (uint32_t i = 0; i < gotCount; ++i) {
            EXPECT_EQ(fs::path(got[i].szSour).filename(), fs::path(want[i].szSour).filename());
            EXPECT_EQ(got[i].dwPos, want[i].dwPos);
        }
    }
}

TEST_F(DamagedParts, AShortLastPartLeavesTheStartTimesOfWholeChapters) {
    test_support::CutCopy copy("split3", {{3, PartSectors(3) / 2 * kSector}});
    OpenDisc whole(test_support::DiscFolder("split3"));
    OpenDisc damaged(copy.root());
    ASSERT_TRUE(whole.ok() && damaged.ok());
    for (uint32_t chapter = 0; chapter <= 3; ++chapter) {
        SCOPED_TRACE(chapter);
        uint8_t want[3] = {}, got[3] = {};
        ASSERT_EQ(Kestrin_VOBLocateTime(whole.handle(), 1, chapter, want), KESTRIN_OK);
        ASSERT_EQ(Kestrin_VOBLocateTime(damaged.handle(), 1, chapter, got), KESTRIN_OK);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(want, want + 3));
    }
    // Title 2 runs on past what is left of part 3: located as far as the
    // parts go, like a title over a short first part, and told by the code.
    uint32_t count = 0;
    VobLocation records[10]{};
    EXPECT_EQ(Kestrin_VOBLocate(damaged.handle(), 2, 0, &count, records), KESTRIN_E_LOCATE_BEYOND_FILES);
    ASSERT_GE(count, 2u);
    EXPECT_EQ(records[count - 1].dwPos, PartSectors(3) / 2 * kSector);
}

// A navigation pack whose own sector number is damaged places nothing: the
// part stays where the lengths before it put it.
TEST_F(DamagedParts, ANavigationPackThatContradictsItselfIsNotBelieved) {
    const std::string part2 = test_support::DiscFolder("split3") + "/VIDEO_TS/VTS_01_2.VOB";
    test_support::CutCopy copy("split3", {{2, static_cast<int64_t>(fs::file_size(part2))}});
    const std::string copied = copy.root() + "/VIDEO_TS/VTS_01_2.VOB";
    std::string bytes = test_support::ReadFile(copied);
    size_t nav = 0;
    while (nav + kSector <= bytes.size() && bytes.compare(nav + 14, 4, std::string("\0\0\1\xBB", 4)) != 0)
        nav += kSector;
    ASSERT_LT(nav + kSector, bytes.size()) << "no navigation pack in part 2";
    bytes.replace(nav + 1035, 4, std::string("\x7F\xFF\x00\x00", 4));  // the search packet's number only
    test_support::WriteFile(copied, bytes);

    const Rip whole = RipOf(test_support::DiscFolder("split3"), 2, 0, 0);
    const Rip damaged = RipOf(copy.root(), 2, 0, 0);
    ASSERT_EQ(damaged.got.result, KESTRIN_OK);
    EXPECT_TRUE(damaged.bytes == whole.bytes);
    EXPECT_TRUE(damaged.reports.empty());
}

// An unreadable sector inside the range: five sectors are passed over, and
// the rip says so.
int64_t g_faultAt = -1;
int FailOneSector(int64_t offset, size_t size) {
    return g_faultAt >= offset && g_faultAt < offset + static_cast<int64_t>(size) ? EIO : 0;
}

TEST_F(DamagedParts, UnreadableSectorsAreCountedInTheReport) {
    const Rip whole = RipOf(test_support::DiscFolder("split3"), 2, 0, 0);
    ASSERT_EQ(whole.got.result, KESTRIN_OK);
    g_faultAt = 3000 * kSector;  // in each part that long, far from the starts the walk looks at
    platform::SetReadFaultHook(FailOneSector);
    const Rip damaged = RipOf(test_support::DiscFolder("split3"), 2, 0, 0);
    platform::SetReadFaultHook(nullptr);
    ASSERT_EQ(damaged.got.result, KESTRIN_OK);
    ASSERT_EQ(damaged.reports.size(), 1u);
    EXPECT_EQ(damaged.reports[0][1] % 5, 0u) << "five sectors for each unreadable one";
    EXPECT_GT(damaged.reports[0][1], 0u);
    EXPECT_LE(damaged.bytes.size(), whole.bytes.size());
}

}  // namespace
