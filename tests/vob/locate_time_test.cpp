// Kestrin_VOBLocateTime: the playing time from the start of the target's
// first VOB file, on made-up records over sparse parts.
#include <kestrin/kestrin.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/test_support.h"
#include "tests/vob/synthetic_disc.h"

namespace {

using test_support::TraceLog;
using Hms = std::array<uint8_t, 3>;

constexpr uint32_t P = kFullPartSectors;
// 146,485 sectors: the first sector boundary past 300,000,000 bytes.
constexpr uint32_t kTargetSector = P + 146485;

Hms TimeOf(KESTRIN_DISC disc, uint32_t title, uint32_t chapter, uint32_t* result) {
    Hms hms{0xEE, 0xEE, 0xEE};
    *result = Kestrin_VOBLocateTime(disc, title, chapter, hms.data());
    return hms;
}

Hms Time(int h, int m, int s) { return {static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s)}; }

// Title 1 in title set 1 over three full parts:
//   1: file 1 only, 400 s        2: file 2 from offset 0, 10 min
//   3: file 2, 5 min 30 s        4: file 2 from 300,001,280 bytes, 200 s
//   5: file 2 into file 3, 50 s
class VobLocateTime : public ::testing::Test {
protected:
    void SetUp() override {
        disc.AddFullParts(1, 3);
        title = disc.AddTitle(1, 0, 2 * P + 100);
        disc.AddChapter(title, 0, P - 1, 400);
        disc.AddChapter(title, P, P + 1000, 600);
        disc.AddChapter(title, P + 1000, kTargetSector, 330);
        disc.AddChapter(title, kTargetSector, P + 200000, 200);
        disc.AddChapter(title, P + 200000, 2 * P + 100, 50);
    }
    SyntheticDisc disc;
    uint32_t title = 0;
};

TEST_F(VobLocateTime, AddsTheChaptersBeforeTheTargetInItsFile) {
    // Title 2 starts with chapter 4 of title 1.
    uint32_t second = disc.AddTitle(1, kTargetSector, P + 200000);
    disc.AddChapter(second, kTargetSector, P + 200000, 200);
    KESTRIN_DISC handle = disc.Handle();
    struct Case {
        uint32_t title, chapter;
        Hms time;
    } cases[] = {
        {title, 1, Time(0, 0, 0)},  {title, 2, Time(0, 0, 0)},  {title, 3, Time(0, 10, 0)},
        {title, 4, Time(0, 15, 30)}, {title, 5, Time(0, 18, 50)}, {title, 0, Time(0, 0, 0)},
        {second, 0, Time(0, 15, 30)}, {second, 1, Time(0, 15, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "title " << c.title << " chapter " << c.chapter);
        uint32_t result = 1;
        EXPECT_EQ(TimeOf(handle, c.title, c.chapter, &result), c.time);
        EXPECT_EQ(result, KESTRIN_OK);
    }
}

TEST_F(VobLocateTime, CountsEachChapterOnceAndOnlyInTheSameFile) {
    // Title 2 repeats chapters 2 and 3 of title 1: the same sectors, counted
    // once. Title 3 lies at the start of part 2 of title set 2, a different
    // file with the same part number.
    uint32_t repeat = disc.AddTitle(1, P, kTargetSector);
    disc.AddChapter(repeat, P, P + 1000, 600);
    disc.AddChapter(repeat, P + 1000, kTargetSector, 330);
    disc.AddPart(2, 1, kFullPartBytes);
    disc.AddPart(2, 2, kFullPartBytes);
    uint32_t otherSet = disc.AddTitle(2, P, P + 1000);
    disc.AddChapter(otherSet, P, P + 1000, 1000);
    KESTRIN_DISC handle = disc.Handle();
    TraceLog log;
    uint32_t result = 1;
    EXPECT_EQ(TimeOf(handle, title, 4, &result), Time(0, 15, 30));
    EXPECT_EQ(result, KESTRIN_OK);
    EXPECT_EQ(log.LinesStartingWith("one... "),
              (std::vector<std::string>{
                  "one... title=1 chapter=2 iVTStmp=2 dwVobLocaTmp=0 dwVOBLocaCompare=300001280",
                  "one... title=1 chapter=3 iVTStmp=2 dwVobLocaTmp=2048000 dwVOBLocaCompare=300001280",
              }));
}

TEST(VobLocateTimeShare, AddsTheShareOfAChapterThatEndsInTheTargetsFile) {
    // 400,000 sectors and 600 s, a quarter of them in file 2: 150 s.
    SyntheticDisc disc;
    disc.AddFullParts(1, 2);
    uint32_t title = disc.AddTitle(1, P - 300000, P + 200000);
    disc.AddChapter(title, P - 300000, P + 100000, 600);
    disc.AddChapter(title, P + 100000, P + 200000, 60);
    KESTRIN_DISC handle = disc.Handle();
    TraceLog log;
    uint32_t result = 1;
    EXPECT_EQ(TimeOf(handle, title, 2, &result), Time(0, 2, 30));
    EXPECT_EQ(result, KESTRIN_OK);
    EXPECT_EQ(log.LinesStartingWith("two... "),
              std::vector<std::string>{"two... title=1 chapter=1 iVTStmp=1 iVTSNumEnd=2 "});
    EXPECT_EQ(log.LinesStartingWith("time ...ex = "),
              (std::vector<std::string>{
                  "time ...ex = 122880000000  ",
                  "time ...ex = 150  dwTimeTmp=600 vobListTmp[numTmp-1].dwPos=204800000 dwSizeSector=819200000",
              }));
}

TEST(VobLocateTimeOutput, WritesHoursMinutesSeconds) {
    SyntheticDisc disc;
    disc.AddPart(1, 1, kFullPartBytes);
    uint32_t title = disc.AddTitle(1, 0, 3000);
    disc.AddChapter(title, 0, 1000, 3725);
    disc.AddChapter(title, 1000, 2000, 10);
    KESTRIN_DISC handle = disc.Handle();
    uint32_t result = 1;
    EXPECT_EQ(TimeOf(handle, title, 2, &result), Time(1, 2, 5));
    EXPECT_EQ(result, KESTRIN_OK);
}

TEST_F(VobLocateTime, FailuresLeaveTheOutputAlone) {
    uint32_t broken = disc.AddTitle(1, 0, 10);
    disc.AddChapter(broken, 0, 0, 10);
    KESTRIN_DISC handle = disc.Handle();
    uint32_t result = 0;
    const Hms untouched{0xEE, 0xEE, 0xEE};
    EXPECT_EQ(TimeOf(nullptr, title, 1, &result), untouched);
    EXPECT_EQ(result, KESTRIN_E_TIME_NO_DISC);
    EXPECT_EQ(Kestrin_VOBLocateTime(handle, title, 1, nullptr), KESTRIN_E_TIME_NO_OUT);
    // The target itself, then a compared chapter elsewhere on the disc.
    EXPECT_EQ(TimeOf(handle, broken, 1, &result), untouched);
    EXPECT_EQ(result, KESTRIN_E_LOCATE_CHAPTER_END);
    EXPECT_EQ(TimeOf(handle, title, 4, &result), untouched);
    EXPECT_EQ(result, KESTRIN_E_LOCATE_CHAPTER_END);
    EXPECT_EQ(TimeOf(handle, 9, 0, &result), untouched);
    EXPECT_EQ(result, KESTRIN_E_LOCATE_BAD_ARGUMENT);
}

}  // namespace
