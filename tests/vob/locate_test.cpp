// Kestrin_VOBLocate on made-up title records over sparse parts.
#include <kestrin/kestrin.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/vob/synthetic_disc.h"

namespace {

using test_support::TraceLog;

// Holds the name as a string, so comparing stops at the NUL and ignores the leftover bytes of the
// fixed array in VobLocation.
struct Location {
    std::string file;
    uint32_t pos;
    bool operator==(const Location&) const = default;
};

// Lets a failed comparison print the file and position.
std::ostream& operator<<(std::ostream& out, const Location& l) { return out << "(" << l.file << ", " << l.pos << ")"; }

// The records of a successful look-up; the result when it fails.
struct Located {
    uint32_t result = 0;
    std::vector<Location> records;
};

Located Locate(KESTRIN_DISC disc, uint32_t title, uint32_t chapter) {
    VobLocation records[10];
    std::memset(records, 0x5A, sizeof records);
    uint32_t count = 0xDEAD;
    Located located;
    located.result = Kestrin_VOBLocate(disc, title, chapter, &count, records);
    // A range that runs on past the last part there is gets its records as
    // far as the parts go, and the code that says so.
    if (located.result == KESTRIN_OK || (located.result == KESTRIN_E_LOCATE_BEYOND_FILES && count != 0xDEAD)) {
        EXPECT_LE(count, 10u);
        for (uint32_t i = 0; i < count && i < 10; ++i) located.records.push_back({records[i].szSour, records[i].dwPos});
    } else {
        EXPECT_EQ(count, 0xDEADu) << "no count on failure";
    }
    return located;
}

// Three full parts of title set 1 and one title whose chapters the table
// below locates.
class VobLocate : public ::testing::Test {
protected:
    // The parts count as one run of sectors: sector kFullPartSectors is the first of part 2, and
    // twice that the first of part 3.
    void SetUp() override { disc.AddFullParts(1, 3); }
    std::string Part(int n) const { return disc.PartPath(1, n); }
    SyntheticDisc disc;
};

// The first record is where the range starts and the last where it ends, as byte offsets within
// their files; a file in between adds one record at 0. The end sector itself is not included:
// sectors 1000 to 4999 give 1000 * 2048 = 2048000 and 4999 * 2048 = 10237952. Chapter 0 stands for
// the whole title.
TEST_F(VobLocate, GivesTheFilesAndOffsetsOfEachChapter) {
    const uint32_t P = kFullPartSectors;
    uint32_t title = disc.AddTitle(1, 0, 3 * P);
    disc.AddChapter(title, 0, 999, 10);
    disc.AddChapter(title, 1000, 4999, 10);                   // in file 1
    disc.AddChapter(title, P - 1000, P + 1, 10);              // file 1 into file 2
    disc.AddChapter(title, P - 100, 2 * P + 250, 10);         // file 1, 2 whole, 3
    // An end on a file boundary is given as the full size of file 2, not as offset 0 of file 3.
    disc.AddChapter(title, P, 2 * P, 10);                     // exactly file 2
    // Start and end coincide, yet the look-up succeeds with two equal records.
    disc.AddChapter(title, 2 * P + 7, 2 * P + 7, 10);         // no bytes
    KESTRIN_DISC handle = disc.Handle();
    const uint32_t B = 2048;
    struct Case {
        uint32_t chapter;
        std::vector<Location> records;
    } cases[] = {
        {1, {{Part(1), 0}, {Part(1), 999 * B}}},
        {2, {{Part(1), 2048000}, {Part(1), 10237952}}},
        {3, {{Part(1), (P - 1000) * B}, {Part(2), B}}},
        {4, {{Part(1), (P - 100) * B}, {Part(2), 0}, {Part(3), 250 * B}}},
        {5, {{Part(2), 0}, {Part(2), static_cast<uint32_t>(kFullPartBytes)}}},
        {6, {{Part(3), 7 * B}, {Part(3), 7 * B}}},
        {0, {{Part(1), 0}, {Part(2), 0}, {Part(3), static_cast<uint32_t>(kFullPartBytes)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chapter);
        Located located = Locate(handle, title, c.chapter);
        ASSERT_EQ(located.result, KESTRIN_OK);
        EXPECT_EQ(located.records, c.records);
    }
}

TEST_F(VobLocate, TracesTheLookUp) {
    uint32_t title = disc.AddTitle(1, 0, 5000);
    disc.AddChapter(title, 0, 999, 10);
    disc.AddChapter(title, 1000, 4999, 10);
    KESTRIN_DISC handle = disc.Handle();
    // Made after the handle, so that lines[0] is the look-up's first line and not one from opening
    // the disc.
    TraceLog log;
    ASSERT_EQ(Locate(handle, title, 2).result, KESTRIN_OK);
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Kestrin_VOBLocate...in...title=1 chapter=2");
    EXPECT_EQ(lines[1], "chapter.......start=1000. end=4999");
    // The sector size is end minus start, 4999 - 1000 = 3999, again without the end sector.
    EXPECT_EQ(lines[2], "Kestrin_VobExtractAudio.....iLBASizeStart=2048000  iLBASizeStop=10237952 dwLBASectorSize=3999");
    // The chapter stays within part 1, so the walk over the files names a single one.
    EXPECT_EQ(log.LinesStartingWith("while.........szSour="),
              std::vector<std::string>{"while.........szSour=" + Part(1)});
}

TEST_F(VobLocate, WholeTitleEndingAtTheLastFilesEndNeverLooksFurther) {
    // With part 3 gone, a walk that went one file too far would meet a missing file. The title has
    // no chapters, as chapter 0 uses the title's own range.
    std::filesystem::remove(Part(3));
    uint32_t title = disc.AddTitle(1, 1000, 2 * kFullPartSectors);
    KESTRIN_DISC handle = disc.Handle();
    TraceLog log;
    Located located = Locate(handle, title, 0);
    ASSERT_EQ(located.result, KESTRIN_OK);
    EXPECT_EQ(located.records,
              (std::vector<Location>{{Part(1), 2048000}, {Part(2), static_cast<uint32_t>(kFullPartBytes)}}));
    // The records alone would not show a needless look at part 3, so the trace is searched for its
    // name.
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("VTS_01_3"), std::string::npos) << line;
}

// Byte position 2097152 * 2048 is 2^32, which would wrap to 0 in 32 bits and point at the start of
// part 1. Four full parts hold 4 * 524272 = 2097088 sectors, so the title starts 64 sectors into
// part 5, at 64 * 2048 = 131072.
TEST(VobLocateBeyond4GiB, UsesTheFull64BitPosition) {
    SyntheticDisc disc;
    disc.AddFullParts(1, 6);
    // 2,097,152 sectors is 4 GiB: part 5 at offset 131,072.
    uint32_t title = disc.AddTitle(1, 2097152, 2097152 + 1000);
    disc.AddChapter(title, 2097152, 2097152 + 1000, 10);
    // Starts 10 sectors before the end of part 5 and ends 20 sectors into part 6.
    disc.AddChapter(title, 5 * kFullPartSectors - 10, 5 * kFullPartSectors + 20, 10);
    KESTRIN_DISC handle = disc.Handle();
    EXPECT_EQ(Locate(handle, title, 0).records,
              (std::vector<Location>{{disc.PartPath(1, 5), 131072}, {disc.PartPath(1, 5), 131072 + 2048000}}));
    EXPECT_EQ(Locate(handle, title, 2).records,
              (std::vector<Location>{{disc.PartPath(1, 5), static_cast<uint32_t>(kFullPartBytes - 10 * 2048)},
                                     {disc.PartPath(1, 6), 20 * 2048}}));
}

TEST_F(VobLocate, RefusesWithItsCodes) {
    const uint32_t P = kFullPartSectors;
    uint32_t title = disc.AddTitle(1, 0, 5000);
    disc.AddChapter(title, 0, 0, 10);                        // end 0
    disc.AddChapter(title, 3 * P, 3 * P + 10, 10);           // after the last file
    disc.AddChapter(title, 2 * P, 3 * P + 10, 10);           // runs past the last file
    disc.AddChapter(title, 5000, 4000, 10);                  // ends before it starts
    uint32_t noEnd = disc.AddTitle(1, 0, 0);
    uint32_t otherSet = disc.AddTitle(2, 0, 10);             // title set 2 has no files
    KESTRIN_DISC handle = disc.Handle();
    struct Case {
        uint32_t title, chapter, result;
    } cases[] = {
        {title, 1, KESTRIN_E_LOCATE_CHAPTER_END},
        {title, 2, KESTRIN_E_LOCATE_BEYOND_FILES},
        {title, 3, KESTRIN_E_LOCATE_BEYOND_FILES},  // located as far as the last file goes, and told
        {title, 4, KESTRIN_E_LOCATE_BAD_ARGUMENT},
        {title, 5, KESTRIN_E_LOCATE_BAD_ARGUMENT},
        {noEnd, 0, KESTRIN_E_LOCATE_TITLE_END},
        {noEnd, 1, KESTRIN_E_LOCATE_BAD_ARGUMENT},
        {otherSet, 0, KESTRIN_E_LOCATE_BEYOND_FILES},
        {0, 0, KESTRIN_E_LOCATE_BAD_ARGUMENT},
        {4, 0, KESTRIN_E_LOCATE_BAD_ARGUMENT},
        {0xFFFFFFFF, 1, KESTRIN_E_LOCATE_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "title " << c.title << " chapter " << c.chapter);
        EXPECT_EQ(Locate(handle, c.title, c.chapter).result, c.result);
    }

    // The records of the range that runs past the last file end where it does.
    EXPECT_EQ(Locate(handle, title, 3).records,
              (std::vector<Location>{{Part(3), 0}, {Part(3), static_cast<uint32_t>(kFullPartBytes)}}));

    VobLocation records[10];
    uint32_t count = 0;
    EXPECT_EQ(Kestrin_VOBLocate(handle, title, 0, nullptr, records), KESTRIN_E_LOCATE_BAD_ARGUMENT);
    EXPECT_EQ(Kestrin_VOBLocate(handle, title, 0, &count, nullptr), KESTRIN_E_LOCATE_BAD_ARGUMENT);
}

// A start beyond the parts that exist: the walk ends the run at the first
// part that is missing and fails there, the last name it traces that part's;
// only when parts 1 to 10 all exist does it go on to part 11 and trace that
// name, as a walk that took every absent part for an empty one always did.
TEST_F(VobLocate, StartBeyondThePartsFailsAtTheFirstMissingOne) {
    const uint32_t P = kFullPartSectors;
    const uint32_t title = disc.AddTitle(1, 0, 5000);
    disc.AddChapter(title, 3 * P + 5, 3 * P + 10, 1);
    disc.AddChapter(title, 10 * P + 5, 10 * P + 10, 1);
    KESTRIN_DISC handle = disc.Handle();
    const struct {
        uint32_t chapter;
        int parts;  // full parts there
        int lastTried;
    } cases[] = {{1, 3, 4}, {2, 3, 4}, {2, 10, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chapter " << c.chapter << " with " << c.parts << " parts");
        for (int part = 4; part <= c.parts; ++part) disc.AddPart(1, part, kFullPartBytes);
        TraceLog log;
        EXPECT_EQ(Locate(handle, title, c.chapter).result, KESTRIN_E_LOCATE_BEYOND_FILES);
        const std::vector<std::string> tried = log.LinesStartingWith("while.........szSour=");
        ASSERT_FALSE(tried.empty());
        // A part not there is traced by the name the walk tried last for it.
        const std::string missing = Part(c.lastTried);
        EXPECT_EQ(tried.back(), "while.........szSour=" + missing.substr(0, missing.size() - 3) + "vob");
    }
}

// A gap is not treated like the end of the disc: a range that runs past the last file is still
// located, but one that runs into the missing part 2 fails.
TEST_F(VobLocate, RangeAcrossAMissingMiddleFileFails) {
    disc.AddPart(1, 4, kFullPartBytes);
    std::filesystem::remove(Part(2));
    uint32_t title = disc.AddTitle(1, 0, 5000);
    disc.AddChapter(title, kFullPartSectors - 10, kFullPartSectors + 10, 10);
    // These sectors belong to part 4, which exists, but the walk cannot get past the gap to reach
    // it.
    disc.AddChapter(title, 3 * kFullPartSectors, 3 * kFullPartSectors + 10, 10);
    KESTRIN_DISC handle = disc.Handle();
    EXPECT_EQ(Locate(handle, title, 1).result, KESTRIN_E_LOCATE_BEYOND_FILES);
    EXPECT_EQ(Locate(handle, title, 2).result, KESTRIN_E_LOCATE_BEYOND_FILES);
}

// KESTRIN_OK does not mean here that there are records to read. Locate would take the untouched
// count for a real one, so the call is made directly.
TEST(VobLocateEdge, NullHandleWritesNothing) {
    VobLocation records[10];
    uint32_t count = 77;
    EXPECT_EQ(Kestrin_VOBLocate(nullptr, 1, 0, &count, records), KESTRIN_OK);
    EXPECT_EQ(count, 77u);
}

// A path that is too long gives the same code as a range beyond the files, not one of its own.
TEST(VobLocateEdge, FolderTooLongForANameFailsTheWalk) {
    SyntheticDisc disc;
    uint32_t title = disc.AddTitle(1, 0, 10);
    KESTRIN_DISC handle = disc.Handle("/" + std::string(250, 'v'));
    EXPECT_EQ(Locate(handle, title, 0).result, KESTRIN_E_LOCATE_BEYOND_FILES);
}

TEST(VobLocateEdge, NamesTheFileAsItIsSpelledOnDiskAndWritesOnlyUpToTheNul) {
    SyntheticDisc disc;
    std::string lower = disc.VideoTs() + "/vts_01_1.vob";
    disc.AddPart(1, 1, 4096);
    // The look-up must find the lower-case file and return that spelling, not the usual upper-case
    // name.
    std::filesystem::rename(disc.PartPath(1, 1), lower);
    uint32_t title = disc.AddTitle(1, 0, 2);
    KESTRIN_DISC handle = disc.Handle();
    VobLocation records[10];
    std::memset(records, 0x5A, sizeof records);
    uint32_t count = 0;
    ASSERT_EQ(Kestrin_VOBLocate(handle, title, 0, &count, records), KESTRIN_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(records[0].szSour, lower.c_str());
    // The title ends at sector 2, so the end offset is 2 * 2048 = 4096, the size of the file.
    EXPECT_EQ(records[1].dwPos, 4096u);
    // The byte after the NUL keeps its marker, so the rest of the name array is not padded.
    EXPECT_EQ(records[0].szSour[lower.size() + 1], 0x5A);
    // Records past the returned count stay untouched.
    EXPECT_EQ(records[2].dwPos, 0x5A5A5A5Au);
}

}  // namespace
