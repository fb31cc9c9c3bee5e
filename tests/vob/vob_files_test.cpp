// The VOB file set: names, sizes and the range walk on sparse parts.
#include "vob/vob_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/vob/synthetic_disc.h"

namespace {

using test_support::TraceLog;

// An empty result is what the walk tests use to show that a part was not even tried.
std::vector<std::string> LinesMentioning(const TraceLog& log, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : log.Lines())
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// The file on disk ends in .VOB and the path asked for in .vob. The size is found all the same,
// and the trace repeats the path as the caller spelled it.
TEST(VobGetFileLength, TracesAndMatchesNameRegardlessOfCase) {
    SyntheticDisc disc;
    disc.AddPart(1, 1, kFullPartBytes);
    TraceLog log;
    std::string asBuilt = disc.VideoTs() + "/VTS_01_1.vob";
    EXPECT_EQ(GetFileLength(asBuilt.c_str()), kFullPartBytes);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"GetFileLength..in..........path=" + asBuilt,
                                                     "GetFileLength.............out"}));

    TraceLog missing;
    std::string absent = disc.VideoTs() + "/VTS_01_2.vob";
    EXPECT_EQ(GetFileLength(absent.c_str()), -1);
    // A missing file leaves only the entry line in the trace, because the "out" line is written on
    // success alone.
    EXPECT_EQ(missing.Lines(), std::vector<std::string>{"GetFileLength..in..........path=" + absent});
    EXPECT_EQ(GetFileLength(nullptr), -1);
}

TEST(VobFolder, AppendsOneSeparator) {
    EXPECT_EQ(VobFolder("/d/VIDEO_TS"), "/d/VIDEO_TS/");
    EXPECT_EQ(VobFolder("/d/VIDEO_TS/"), "/d/VIDEO_TS/");
}

// The case of the extension tells where the name came from: .VOB was found in the folder, .vob was
// built from the numbers. A part that does not exist still gets a name, so success here says
// nothing about the file being there.
TEST(VobPartName, GivesTheNameOnDiskOrAsBuilt) {
    SyntheticDisc disc;
    disc.AddPart(1, 1, 2048);
    std::string folder = VobFolder(disc.VideoTs());
    std::string name;
    ASSERT_TRUE(VobPartName(folder, 1, 1, &name));
    EXPECT_EQ(name, folder + "VTS_01_1.VOB");
    ASSERT_TRUE(VobPartName(folder, 7, 10, &name));
    EXPECT_EQ(name, folder + "VTS_07_10.vob");
    // The two digits are a minimum, so title set 123 keeps all three of its digits.
    ASSERT_TRUE(VobPartName(folder, 123, 2, &name));
    EXPECT_EQ(name, folder + "VTS_123_2.vob");
}

TEST(VobPartName, RefusesNamesThatDoNotFit260Bytes) {
    // "VTS_01_1.vob" is 12 characters: with a folder of 247 the name takes
    // 259 bytes and its NUL the 260th.
    std::string fits(247, 'a');
    std::string name;
    ASSERT_TRUE(VobPartName(fits, 1, 1, &name));
    EXPECT_EQ(name.size(), 259u);
    // One more character in the folder makes 260, which leaves no room for the NUL.
    EXPECT_FALSE(VobPartName(fits + "a", 1, 1, &name));
    // The part number can also break the limit: "VTS_01_10.vob" has 13 characters, and 247 + 13 =
    // 260.
    EXPECT_FALSE(VobPartName(fits, 1, 10, &name));

    VobStart start;
    EXPECT_EQ(FindStartPart(fits + "a", 1, 0, &start), WalkResult::NameTooLong);
    std::vector<VobPiece> pieces;
    // Both walks pass the naming failure on as a result of its own, distinct from running out of
    // parts.
    EXPECT_EQ(WalkRange(std::string(300, 'x'), 1, 0, 2048, &pieces), WalkResult::NameTooLong);
}

// Parts 1 to 5 of 524,272 sectors each.
class VobStartWalk : public ::testing::Test {
protected:
    // The five parts make a run of 5,368,545,280 bytes, which is more than 32 bits can hold, so
    // positions in part 5 show whether the walk keeps 64-bit offsets.
    void SetUp() override {
        disc.AddFullParts(1, 5);
        folder = VobFolder(disc.VideoTs());
    }
    SyntheticDisc disc;
    std::string folder;
};

// Checks the sectors on both sides of a part boundary, where a wrong comparison would pick the
// neighbour. Sector 524271 is the last of part 1 and sector 524272 the first of part 2.
TEST_F(VobStartWalk, FindsThePartAndOffsetOfASector) {
    struct Case {
        int64_t sector;
        int part;
        int64_t offset;
    } cases[] = {
        {0, 1, 0},
        {524271, 1, 1073707008},
        {524272, 2, 0},
        {600000, 2, (600000 - 524272) * 2048LL},
        // Beyond the first 4 GiB of the run.
        {2097152, 5, 131072},
        {5 * 524272LL - 1, 5, 1073707008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        VobStart start;
        ASSERT_EQ(FindStartPart(folder, 1, c.sector * kSectorSize, &start), WalkResult::Ok);
        EXPECT_EQ(start.part, c.part);
        EXPECT_EQ(start.name, disc.PartPath(1, c.part));
        // partBegin and runEnd are byte positions in the joined run, not in the part. Sector
        // 600000 is byte 1,228,800,000; part 2 begins at 1,073,709,056, so the offset in it is
        // 155,090,944.
        EXPECT_EQ(c.sector * kSectorSize - start.partBegin, c.offset);
        EXPECT_EQ(start.runEnd, c.part * kFullPartBytes);
    }
}

// The start is the first sector of part 2, so part 1 has to be measured and passed over first.
// Each part tried gives the same three lines, in that order.
TEST_F(VobStartWalk, TracesEachNameItTries) {
    TraceLog log;
    VobStart start;
    ASSERT_EQ(FindStartPart(folder, 1, 524272 * kSectorSize, &start), WalkResult::Ok);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "while.........szSour=" + disc.PartPath(1, 1),
                               "GetFileLength..in..........path=" + disc.PartPath(1, 1),
                               "GetFileLength.............out",
                               "while.........szSour=" + disc.PartPath(1, 2),
                               "GetFileLength..in..........path=" + disc.PartPath(1, 2),
                               "GetFileLength.............out",
                           }));
}

TEST_F(VobStartWalk, EndsTheRunAtTheFirstMissingPart) {
    // Part 3 missing: part 4 is not taken as the third part of the run.
    disc.AddPart(1, 6, kFullPartBytes);
    std::filesystem::remove(disc.PartPath(1, 3));
    TraceLog log;
    VobStart start;
    // The offset lies a whole part beyond the gap, so a walk that jumped over part 3 would find it
    // in the later parts and wrongly succeed.
    EXPECT_EQ(FindStartPart(folder, 1, 3 * kFullPartBytes, &start), WalkResult::BeyondParts);
    std::vector<std::string> tried = log.LinesStartingWith("while");
    ASSERT_EQ(tried.size(), 3u);
    // The missing part has no name on disk, so the trace shows the built one with its small
    // extension.
    EXPECT_EQ(tried.back(), "while.........szSour=" + folder + "VTS_01_3.vob");
    EXPECT_TRUE(LinesMentioning(log, "VTS_01_4").empty());

    std::vector<VobPiece> pieces;
    // A range that runs on into it, with parts after it, cannot be had.
    EXPECT_EQ(WalkRange(folder, 1, kFullPartBytes, 3 * kFullPartBytes + 2048, &pieces), WalkResult::BeyondParts);
    // The gap harms only ranges that reach it; one within part 1 is still found.
    EXPECT_EQ(WalkRange(folder, 1, 0, 2048, &pieces), WalkResult::Ok);
}

// Eleven parts exist, so the failure comes from the limit of ten and not from a missing file. Byte
// 10 * kFullPartBytes is the first one of part 11.
TEST(VobStartWalkLimit, FailsBeyondPartTenAfterTracingTheEleventhName) {
    SyntheticDisc disc;
    disc.AddFullParts(1, 11);
    std::string folder = VobFolder(disc.VideoTs());
    TraceLog log;
    VobStart start;
    EXPECT_EQ(FindStartPart(folder, 1, 10 * kFullPartBytes, &start), WalkResult::BeyondParts);
    std::vector<std::string> tried = log.LinesStartingWith("while");
    ASSERT_EQ(tried.size(), 11u);
    EXPECT_EQ(tried.back(), "while.........szSour=" + disc.PartPath(1, 11));
    // Part 11 is named but never measured.
    EXPECT_TRUE(LinesMentioning(log, "GetFileLength..in..........path=" + disc.PartPath(1, 11)).empty());

    // The last byte of part 10 is still found.
    ASSERT_EQ(FindStartPart(folder, 1, 10 * kFullPartBytes - 1, &start), WalkResult::Ok);
    EXPECT_EQ(start.part, 10);
}

// Reuses the five-part disc under a suite name of its own.
class VobRangeWalk : public VobStartWalk {};

// The begin and end of a piece count from the start of its own part, and the end is exclusive. For
// "across parts 2 to 4", the start P + 2048 becomes 2048 in part 2, part 3 is taken whole, and the
// end 3 * P + 1024000 becomes 1024000 in part 4.
TEST_F(VobRangeWalk, CutsARangeIntoPiecesOfConsecutiveParts) {
    const int64_t P = kFullPartBytes;
    struct Case {
        const char* what;
        int64_t start, end;
        std::vector<VobPiece> pieces;
    } cases[] = {
        {"in part 1", 1000 * 2048, 4999 * 2048, {{1, "", 2048000, 10237952}}},
        {"to the end of part 1", 2048, P, {{1, "", 2048, P}}},
        {"in part 5, beyond 4 GiB", 2097152 * 2048LL, 2098152 * 2048LL, {{5, "", 131072, 131072 + 2048000}}},
        {"part 1 into part 2", P - 4096, P + 2048, {{1, "", P - 4096, P}, {2, "", 0, 2048}}},
        {"across parts 2 to 4", P + 2048, 3 * P + 500 * 2048, {{2, "", 2048, P}, {3, "", 0, P}, {4, "", 0, 1024000}}},
        {"to the end of part 5", 0, 5 * P, {{1, "", 0, P}, {2, "", 0, P}, {3, "", 0, P}, {4, "", 0, P}, {5, "", 0, P}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VobPiece> pieces;
        ASSERT_EQ(WalkRange(folder, 1, c.start, c.end, &pieces), WalkResult::Ok);
        // Must hold before the loop, which indexes both lists by the same number.
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].part, c.pieces[i].part);
            // The names in the table are left empty, since the expected one follows from the part
            // number.
            EXPECT_EQ(pieces[i].name, disc.PartPath(1, c.pieces[i].part));
            EXPECT_EQ(pieces[i].begin, c.pieces[i].begin);
            EXPECT_EQ(pieces[i].end, c.pieces[i].end);
        }
    }
}

// The range ends exactly where part 3 does. An end test that was off by one would go on to part 4
// and leave its name in the trace.
TEST_F(VobRangeWalk, EndingAtAPartsEndNeverLooksAtTheNextPart) {
    TraceLog log;
    std::vector<VobPiece> pieces;
    ASSERT_EQ(WalkRange(folder, 1, 1000 * 2048, 3 * kFullPartBytes, &pieces), WalkResult::Ok);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2].end, kFullPartBytes);
    EXPECT_TRUE(LinesMentioning(log, "VTS_01_4").empty());
    // The number traced is what the first part contributes: 1,073,709,056 - 2,048,000 =
    // 1,071,661,056 bytes. The parts after it get a "fileNext" line each.
    EXPECT_EQ(log.LinesStartingWith("iSizeFirst"),
              std::vector<std::string>{"iSizeFirst = " + std::to_string(kFullPartBytes - 2048000) +
                                       "....szSour=" + disc.PartPath(1, 1)});
    EXPECT_EQ(log.LinesStartingWith("fileNext"),
              (std::vector<std::string>{"fileNext....... szSour=" + disc.PartPath(1, 2),
                                        "fileNext....... szSour=" + disc.PartPath(1, 3)}));
}

TEST(VobRangeWalkLimit, FailsWhenTheRangeRunsOnPastPartTenOrPastTheLastPart) {
    SyntheticDisc disc;
    disc.AddFullParts(1, 11);
    std::string folder = VobFolder(disc.VideoTs());
    TraceLog log;
    std::vector<VobPiece> pieces;
    // Starts at the first byte of part 10 and needs one sector of part 11. That part exists but
    // lies past the limit, and its name is traced before the walk gives up.
    EXPECT_EQ(WalkRange(folder, 1, 9 * kFullPartBytes, 10 * kFullPartBytes + 2048, &pieces), WalkResult::BeyondParts);
    EXPECT_EQ(log.LinesStartingWith("fileNext").back(), "fileNext....... szSour=" + disc.PartPath(1, 11));

    // A range that runs past the last part of a shorter run.
    std::filesystem::remove(disc.PartPath(1, 3));
    // With part 3 gone the run is two parts long. This range starts in part 2 and fails on the
    // way, while the next one has no start part at all.
    EXPECT_EQ(WalkRange(folder, 1, kFullPartBytes, 2 * kFullPartBytes + 2048, &pieces), WalkResult::BeyondParts);
    // One that starts past it lies wholly beyond the parts.
    EXPECT_EQ(WalkRange(folder, 1, 2 * kFullPartBytes, 2 * kFullPartBytes + 2048, &pieces), WalkResult::BeyondParts);
}

}  // namespace
