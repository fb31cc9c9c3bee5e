// Opening and closing discs: the trace of each step, the short-path rules,
// and failures that must leave nothing open.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "disc/session.h"
#include "tests/support/test_support.h"

namespace {

using test_support::DiscFolder;
using test_support::TraceLog;

using Lines = std::vector<std::string>;

// The log is created before the open so that it catches the open's own lines. The title count is
// read before the lines are compared and adds none of its own.
TEST(DiscSession, OpenAndCloseTraceEveryStep) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string folder = DiscFolder("pal169");
    TraceLog log;
    KESTRIN_DISC disc = Kestrin_OpenFolder(folder.c_str());
    ASSERT_NE(disc, nullptr);
    uint32_t titles = Kestrin_GetTitleCount(disc);
    EXPECT_EQ(titles, 2u);
    // An open first runs a close, which accounts for the leading pair of lines; no title flag
    // lines stand between them, as no titles are held yet. The 2 after title= matches the count
    // read above.
    EXPECT_EQ(log.Lines(), (Lines{"Close in.............", "Close out.............", folder,
                                  "Open......strPath=" + folder, "CDVDRead.....title=2",
                                  "CDVDRead.......Open.........out"}));
    EXPECT_EQ(SessionOf(disc)->Path(), folder + "/VIDEO_TS");

    // A second log starts empty, so the lines of the close are compared on their own. Two titles
    // give two flag lines.
    TraceLog closing;
    EXPECT_EQ(Kestrin_Close(disc), 1u);  // never scanned: the reader is released too (ASan would see a leak)
    EXPECT_EQ(closing.Lines(), (Lines{"Close in.............", "Close....title flag=0", "Close....title flag=0",
                                      "Close out............."}));
}

// The assertions see just the two return values. A list left behind by the close shows up only in
// a build with leak checking.
TEST(DiscSession, ScannedDiscClosesWithEveryListFreed) {
    KESTRIN_REQUIRE_DISC("pal169");
    KESTRIN_DISC disc = Kestrin_OpenFolder(DiscFolder("pal169").c_str());
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(Kestrin_Scan(disc, 1, 2, 3, 4), 1u);
    EXPECT_EQ(Kestrin_Close(disc), 1u);  // LeakSanitizer checks the rest
}

TEST(DiscSession, TrailingSeparatorIsKept) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string folder = DiscFolder("pal169") + "/";
    KESTRIN_DISC disc = Kestrin_OpenFolder(folder.c_str());
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(SessionOf(disc)->Path(), folder + "/VIDEO_TS");
    // The host sees the two separators in the look-up's names too.
    Kestrin_Scan(disc, 0, 0, 0, 0);
    VobLocation records[10];
    uint32_t count = 0;
    ASSERT_EQ(Kestrin_VOBLocate(disc, 1, 0, &count, records), KESTRIN_OK);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(std::string(records[0].szSour), folder + "/VIDEO_TS/VTS_01_1.VOB");
    Kestrin_Close(disc);
}

// Paths of at most three characters name a drive, whatever follows the
// letter; the letter resolves through KESTRIN_DRIVE_<letter>.
TEST(DiscSession, ShortPathsNameDrives) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string folder = DiscFolder("pal169");
    // Set before the first open and unset at the end, so that drive E is not left mapped for later
    // tests.
    setenv("KESTRIN_DRIVE_E", folder.c_str(), 1);
    for (const char* path : {"E", "E:", "E:\\", "E:/"}) {
        TraceLog log;
        KESTRIN_DISC disc = Kestrin_OpenFolder(path);
        ASSERT_NE(disc, nullptr) << path;
        Lines lines = log.Lines();
        ASSERT_GE(lines.size(), 4u);
        // After the close pair comes the path as the caller passed it, then its drive form: "E"
        // and "E:\" both end up as "E:". The session's path shows neither, only the folder behind
        // the letter.
        EXPECT_EQ(lines[2], path);
        EXPECT_EQ(lines[3], "Open......strPath=E:");
        EXPECT_EQ(SessionOf(disc)->Path(), folder + "/VIDEO_TS");
        Kestrin_Close(disc);
    }
    KESTRIN_DISC byLetter = Kestrin_Open('E');
    EXPECT_NE(byLetter, nullptr);
    Kestrin_Close(byLetter);
    unsetenv("KESTRIN_DRIVE_E");
}

TEST(DiscSession, FailedOpensReturnNull) {
    test_support::TempFolder empty;
    unsetenv("KESTRIN_DRIVE_Q");
    // A drive that holds no disc: its letter maps to a mount point with
    // nothing on it.
    setenv("KESTRIN_DRIVE_R", empty.path().c_str(), 1);
    struct Case {
        const char* what;
        const char* path;
        Lines after;  // the lines after the two of the first Close
    } cases[] = {
        {"null path", nullptr, {}},
        {"empty path", "", {}},
        {"unmapped drive letter", "Q:", {"Q:", "Open......strPath=Q:", "Couldn't open DVD: Q:"}},
        {"no such folder", "/nonexistent/kestrin/disc",
         {"/nonexistent/kestrin/disc", "Open......strPath=/nonexistent/kestrin/disc",
          "Couldn't open DVD: /nonexistent/kestrin/disc"}},
        {"folder without a disc", empty.path().c_str(),
         {empty.path(), "Open......strPath=" + empty.path(), "Can't open VMG info."}},
        {"drive letter that holds no disc", "R:", {"R:", "Open......strPath=R:", "Can't open VMG info."}},
    };
    for (const Case& c : cases) {
        TraceLog log;
        EXPECT_EQ(Kestrin_OpenFolder(c.path), nullptr) << c.what;
        Lines expected{"Close in.............", "Close out............."};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(log.Lines(), expected) << c.what;
    }
    EXPECT_EQ(Kestrin_Open('Q'), nullptr);
    EXPECT_EQ(Kestrin_Open('R'), nullptr);
    unsetenv("KESTRIN_DRIVE_R");
}

}  // namespace
