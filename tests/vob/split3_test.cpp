// The look-ups on a real disc whose title set VOB is cut into three parts at
// sector boundaries.
#include <kestrin/kestrin.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace {

using test_support::DiscFolder;

// The first bytes of the sector at offset in file.
bool ReadAt(const std::string& file, uint32_t offset, unsigned char* bytes, size_t size) {
    // Opens and closes the file within each call, so nothing stays open between checks. A read
    // shorter than size counts as a failure, so true means that bytes is filled completely.
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return false;
    bool ok = std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(bytes, 1, size, in) == size;
    std::fclose(in);
    return ok;
}

// Gives each test its own opened and scanned handle. GoogleTest runs TearDown even when SetUp
// stops early, so the handle starts null and is closed only if the open succeeded.
class VobSplit3 : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRIN_REQUIRE_DISC("split3");
        disc = Kestrin_OpenFolder(DiscFolder("split3").c_str());
        ASSERT_NE(disc, nullptr);
        ASSERT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
    }
    void TearDown() override {
        if (disc) Kestrin_Close(disc);
    }
    KESTRIN_DISC disc = nullptr;
};

// Takes the start position from the first record and the end position from the last, and compares
// the bytes between them with the sector range in the title or chapter record.
TEST_F(VobSplit3, EveryChapterStartsAtANavigationPackOfAnExistingFile) {
    // These two tallies are checked after the loops. Without them the test would also pass on a
    // disc whose ranges all stay in one file.
    std::set<std::string> filesSeen;
    int crossing = 0;
    const uint32_t titles = Kestrin_GetTitleCount(disc);
    ASSERT_GT(titles, 0u);
    for (uint32_t t = 1; t <= titles; ++t) {
        const uint32_t chapters = Kestrin_GetTitleChaptersCount(disc, t);
        // Chapter 0, the whole title, included.
        for (uint32_t c = 0; c <= chapters; ++c) {
            SCOPED_TRACE(testing::Message() << "title " << t << " chapter " << c);
            VobLocation records[10];
            uint32_t count = 0;
            ASSERT_EQ(Kestrin_VOBLocate(disc, t, c, &count, records), KESTRIN_OK);
            // A range needs at least two records, one for its start and one for its end. The upper
            // bound is the size of the records array.
            ASSERT_GE(count, 2u);
            ASSERT_LE(count, 10u);
            const std::string first = records[0].szSour;
            ASSERT_TRUE(std::filesystem::is_regular_file(first)) << first;
            unsigned char pack[18];
            ASSERT_TRUE(ReadAt(first, records[0].dwPos, pack, sizeof pack));
            // An MPEG-2 pack header without stuffing takes 14 bytes, so the system header of a
            // navigation pack begins at byte 14.
            EXPECT_EQ(std::memcmp(pack, "\x00\x00\x01\xBA", 4), 0) << "pack header";
            EXPECT_EQ(std::memcmp(pack + 14, "\x00\x00\x01\xBB", 4), 0) << "system header";
            filesSeen.insert(first);

            // The records cover exactly the range's bytes: a title to its
            // end, a chapter without its last sector.
            uint32_t firstSector, endSector;
            if (c == 0) {
                TitleInfo title;
                ASSERT_EQ(Kestrin_GetTitleInfo(disc, t, &title), 1u);
                firstSector = title.titleLbaStart;
                endSector = title.titleLbaEnd;
            } else {
                ChapterInfo chapter;
                ASSERT_EQ(Kestrin_GetTitleChaptersInfo(disc, t, c, &chapter), 1u);
                firstSector = chapter.titleLbaStart;
                endSector = chapter.titleLbaEnd;
            }
            // Widened before the subtraction, so that an end below the start gives a negative
            // number and not a wrapped one. Sectors 100 to 150 give 50 * 2048 = 102400 bytes.
            const int64_t expected = (static_cast<int64_t>(endSector) - firstSector) * 2048;
            int64_t covered;
            // Two records naming one file are a start and an end position in it. Otherwise the
            // range takes the rest of the first file, the whole of those between and the last file
            // up to dwPos. With a start at 4096 in a file of 10240 bytes, a middle file of 8192
            // and an end at 2048, that is 6144 + 8192 + 2048 = 16384 bytes, or 8 sectors.
            if (count == 2 && std::strcmp(records[0].szSour, records[1].szSour) == 0) {
                covered = static_cast<int64_t>(records[1].dwPos) - records[0].dwPos;
            } else {
                ++crossing;
                covered = static_cast<int64_t>(std::filesystem::file_size(first)) - records[0].dwPos;
                for (uint32_t i = 1; i + 1 < count; ++i)
                    covered += static_cast<int64_t>(std::filesystem::file_size(records[i].szSour));
                covered += records[count - 1].dwPos;
            }
            EXPECT_EQ(covered, expected);
        }
    }
    // The cuts lie inside chapters, and chapters start in more than one part.
    EXPECT_GE(crossing, 2);
    EXPECT_GE(filesSeen.size(), 2u);
}

TEST_F(VobSplit3, TimesCountFromTheStartOfTheFirstFile) {
    // Filled with a value other than zero, so that the zeros expected next must have been written
    // by the call.
    uint8_t hms[3] = {0xEE, 0xEE, 0xEE};
    ASSERT_EQ(Kestrin_VOBLocateTime(disc, 1, 1, hms), KESTRIN_OK);
    EXPECT_EQ(hms[0] | hms[1] | hms[2], 0);
    // The first cut lies inside chapter 2 of title 1, so chapter 2 starts in
    // file 1 right after chapter 1.
    ChapterInfo first;
    ASSERT_EQ(Kestrin_GetTitleChaptersInfo(disc, 1, 1, &first), 1u);
    ASSERT_EQ(Kestrin_VOBLocateTime(disc, 1, 2, hms), KESTRIN_OK);
    // Both sides are reduced to whole seconds, and the milliseconds of the chapter's duration are
    // left out.
    EXPECT_EQ(hms[0] * 3600 + hms[1] * 60 + hms[2],
              first.duration.hours * 3600 + first.duration.minutes * 60 + first.duration.seconds);
    const uint32_t titles = Kestrin_GetTitleCount(disc);
    for (uint32_t t = 1; t <= titles; ++t)
        for (uint32_t c = 0; c <= Kestrin_GetTitleChaptersCount(disc, t); ++c) {
            SCOPED_TRACE(testing::Message() << "title " << t << " chapter " << c);
            EXPECT_EQ(Kestrin_VOBLocateTime(disc, t, c, hms), KESTRIN_OK);
            EXPECT_LT(hms[1], 60);
            EXPECT_LT(hms[2], 60);
        }
}

}  // namespace
