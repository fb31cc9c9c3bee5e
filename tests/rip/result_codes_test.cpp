// The result codes as docs/hosts.md gives them: one row for every code the
// header defines, each with the export call that returns it here, on a
// sample disc or a damaged copy, and whether the host's callback was called
// before it came back. The few that no call here can bring about are named
// with where they are checked, or why nothing can.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/disc_copies.h"
#include "tests/support/test_support.h"
#include "tests/vob/synthetic_disc.h"

namespace {

namespace fs = std::filesystem;
using test_support::DiscFolder;
using test_support::TempFolder;

// One row of the table in docs/hosts.md; the code's name is the key in the map that holds it.
struct Row {
    uint32_t code;
    std::string callback;  // the table's last column
};

// A row counts only in the exact form of the pattern: eight upper case hex digits, the name, any
// text, then one of three words in the last column. A row written otherwise is passed over, and
// its code then shows up as having none. A second row for a name is not stored and fails the
// calling test.
std::map<std::string, Row> HostsTable() {
    const std::string text = test_support::ReadFile(std::string(KESTRIN_TEST_SOURCE_DIR) + "/docs/hosts.md");
    const std::regex row(R"(\| `(0x[0-9A-F]{8})` \| `(KESTRIN_E_\w+)` \| [^\n]* \| (no|yes|never returned) \|\n)");
    std::map<std::string, Row> rows;
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
        EXPECT_TRUE(rows.emplace((*it)[2], Row{static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)), (*it)[3]})
                        .second)
            << (*it)[2] << " has two rows";
    }
    return rows;
}

// Macros can't be listed by a running program, so the header is read as text. A define must have
// single spaces, eight hex digits and a final u to be found.
std::map<std::string, uint32_t> HeaderCodes() {
    const std::string text = test_support::ReadFile(std::string(KESTRIN_TEST_SOURCE_DIR) + "/include/kestrin/kestrin.h");
    const std::regex define(R"(#define (KESTRIN_E_\w+) (0x[0-9A-Fa-f]{8})u)");
    std::map<std::string, uint32_t> codes;
    for (std::sregex_iterator it(text.begin(), text.end(), define), end; it != end; ++it)
        codes[(*it)[1]] = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
    return codes;
}

// The host's callback: how many reports it got, and a hook on each.
int g_reports = 0;
// A call in the table below may set this to a lambda that refers to its own locals. It must
// therefore be cleared before another rip reports, which the loop over the rows does after each
// call.
std::function<void(uint32_t percent)> g_onReport;
// Every report is counted, whatever its code, but the hook runs for percent reports only, where
// the record's second 32-bit word is the percentage.
int KESTRIN_CALL Count(uint32_t code, void* record, uint32_t) {
    ++g_reports;
    if (code == KESTRIN_PROGRESS_PERCENT && g_onReport) g_onReport(static_cast<uint32_t*>(record)[1]);
    return 0;
}

// Opens and scans a disc folder and closes it at the end of the scope. The handle is null if the
// open failed, so tests check it first. Declare it after the temporary folder it reads, so that it
// is closed before the folder is removed.
struct Disc {
    KESTRIN_DISC handle;
    explicit Disc(const std::string& root) : handle(Kestrin_OpenFolder(root.c_str())) {
        if (handle) Kestrin_Scan(handle, 0, 0, 0, 0);
    }
    ~Disc() {
        if (handle) Kestrin_Close(handle);
    }
};

// Passes Count as the callback, so that g_reports tells afterwards whether the rip called its
// host.
uint32_t RipTo(KESTRIN_DISC disc, uint32_t title, uint32_t first, uint32_t last, uint32_t stream,
               const std::string& dest) {
    return Kestrin_VobToAudio(disc, title, first, last, stream, dest.c_str(), nullptr, Count, 0);
}

}  // namespace

// The loop proves that each header code has a row with its value. The equal sizes then prove the
// reverse, that no row names a code the header lacks.
TEST(ResultCodes, EveryHeaderCodeHasOneRowWithItsValue) {
    const std::map<std::string, Row> rows = HostsTable();
    const std::map<std::string, uint32_t> codes = HeaderCodes();
    EXPECT_GE(codes.size(), 40u);  // the pattern still finds the header's codes
    for (const auto& [name, code] : codes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(rows.count(name)) << "no row in docs/hosts.md";
        EXPECT_EQ(rows.at(name).code, code);
    }
    EXPECT_EQ(rows.size(), codes.size());
}

// Goes through the rows of the document, not through the calls, so a newly documented code fails
// until it has either a call here or an entry saying where it is checked.
TEST(ResultCodes, EachRowIsWhatTheExportReturns) {
    KESTRIN_REQUIRE_DISC("pal169");
    KESTRIN_REQUIRE_DISC("split3");
    TempFolder work;
    Disc pal(DiscFolder("pal169"));
    ASSERT_TRUE(pal.handle);
    // Damaged copies: the first part gone; split3's last part cut to half.
    test_support::CutCopy noFirstPart("pal169", {{1, 0}});
    // The copy only cuts part 1 to nothing; removing the file makes it missing. Both must be done
    // before the copy is opened below.
    fs::remove(noFirstPart.root() + "/VIDEO_TS/VTS_01_1.VOB");
    const int64_t part3 = static_cast<int64_t>(fs::file_size(DiscFolder("split3") + "/VIDEO_TS/VTS_01_3.VOB"));
    // Half the length, rounded down to whole sectors: 5000 bytes would give 2500, then 1 sector,
    // then 2048.
    test_support::CutCopy cutLast("split3", {{3, part3 / 2 / 2048 * 2048}});
    Disc gone(noFirstPart.root()), cut(cutLast.root());
    ASSERT_TRUE(gone.handle && cut.handle);
    // Records the scan of no authored disc makes: a title and a chapter
    // that end at sector 0.
    SyntheticDisc synthetic;
    // One part of 20 sectors backs both titles. The second title has a valid end, sector 10, so
    // that only its chapter is at fault.
    synthetic.AddPart(1, 1, 20 * 2048);
    const uint32_t endless = synthetic.AddTitle(1, 0, 0);
    const uint32_t chapters = synthetic.AddTitle(1, 0, 10);
    synthetic.AddChapter(chapters, 0, 0, 1);
    KESTRIN_DISC made = synthetic.Handle();

    VobLocation records[10];
    uint32_t count = 0;
    uint8_t hms[3];
    // Kept as a string of its own, as a later setenv may invalidate what getenv returned. Empty
    // stands for a variable that was not set.
    const std::string tmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // Nothing runs while the map is built; the loop below makes each call when it reaches the row,
    // in the order of the names. The refused rips share the name a.wav, so one check at the end
    // covers them all.
    const std::map<std::string, std::function<uint32_t()>> calls = {
        {"KESTRIN_E_VTSNUM_NO_DISC", [] { return Kestrin_GetTitleVTSNum(nullptr, 1); }},
        {"KESTRIN_E_LOCATE_TITLE_END", [&] { return Kestrin_VOBLocate(made, endless, 0, &count, records); }},
        {"KESTRIN_E_LOCATE_CHAPTER_END", [&] { return Kestrin_VOBLocate(made, chapters, 1, &count, records); }},
        {"KESTRIN_E_LOCATE_BEYOND_FILES", [&] { return Kestrin_VOBLocate(cut.handle, 2, 0, &count, records); }},
        {"KESTRIN_E_LOCATE_BAD_ARGUMENT", [&] { return Kestrin_VOBLocate(pal.handle, 99, 0, &count, records); }},
        {"KESTRIN_E_TIME_NO_DISC", [&] { return Kestrin_VOBLocateTime(nullptr, 1, 0, hms); }},
        {"KESTRIN_E_TIME_NO_OUT", [&] { return Kestrin_VOBLocateTime(pal.handle, 1, 0, nullptr); }},
        {"KESTRIN_E_STOPPED",
         [&] {
             // Stopping from a progress report makes sure that the rip is under way. The next row
             // rips on the same handle, so it also shows that a stop does not carry over to a
             // later rip.
             g_onReport = [&](uint32_t) { Kestrin_Stop(pal.handle); };
             return RipTo(pal.handle, 1, 0, 0, 1, work / "stopped.wav");
         }},
        {"KESTRIN_E_STOPPED_WHILE_PAUSED",
         [&] {
             std::thread stopper;
             // The first percent report pauses the rip and starts the thread that will stop it.
             // Later reports find the thread joinable and return, so there is one pause and one
             // stop. The 250 ms give the rip time to settle into its pause; a stop that came
             // sooner could end it with the plain code.
             g_onReport = [&](uint32_t) {
                 if (stopper.joinable()) return;
                 Kestrin_Pause(pal.handle);
                 stopper = std::thread([&] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(250));
                     Kestrin_Stop(pal.handle);
                 });
             };
             const uint32_t result = RipTo(pal.handle, 1, 0, 0, 1, work / "paused.wav");
             // A joinable thread must be joined before its destructor runs, or the program is
             // terminated. If no percent report came, there is no thread to wait for.
             if (stopper.joinable()) stopper.join();
             return result;
         }},
        {"KESTRIN_E_EXTRACT_NO_TITLE", [&] { return RipTo(pal.handle, 0, 0, 0, 1, work / "a.wav"); }},
        {"KESTRIN_E_EXTRACT_TITLE_RANGE", [&] { return RipTo(pal.handle, 99, 0, 0, 1, work / "a.wav"); }},
        {"KESTRIN_E_EXTRACT_CHAPTER_RANGE", [&] { return RipTo(pal.handle, 1, 99, 99, 1, work / "a.wav"); }},
        {"KESTRIN_E_EXTRACT_AUDIO_RANGE", [&] { return RipTo(pal.handle, 1, 0, 0, 99, work / "a.wav"); }},
        {"KESTRIN_E_EXTRACT_BEYOND_FILES", [&] { return RipTo(gone.handle, 1, 0, 0, 1, work / "a.wav"); }},
        {"KESTRIN_E_EXTRACT_NEXT_FILE", [&] { return RipTo(cut.handle, 2, 0, 0, 1, work / "short.wav"); }},
        {"KESTRIN_E_RIP_NO_DISC", [&] { return RipTo(nullptr, 1, 0, 0, 1, work / "a.wav"); }},
        {"KESTRIN_E_RIP_NO_DEST",
         [&] { return Kestrin_VobToAudio(pal.handle, 1, 0, 0, 1, nullptr, nullptr, Count, 0); }},
        {"KESTRIN_E_RIP_CHAPTER_ORDER", [&] { return RipTo(pal.handle, 1, 3, 2, 1, work / "a.wav"); }},
        {"KESTRIN_E_RIP_NO_FOLDER", [&] { return RipTo(pal.handle, 1, 0, 0, 1, "a.wav"); }},
        {"KESTRIN_E_RIP_DEST_TOO_LONG",
         [&] { return RipTo(pal.handle, 1, 0, 0, 1, work / (std::string(250, 'x') + ".wav")); }},
        {"KESTRIN_E_RIP_NO_TEMP_FOLDER",
         [&] {
             // The folder is never made, so the rip has nowhere for its own files. TMPDIR is put
             // back before returning, because rows later in the order rip as well.
             setenv("TMPDIR", (work / "no such folder").c_str(), 1);
             const uint32_t result = RipTo(pal.handle, 1, 0, 0, 1, work / "a.wav");
             if (tmpdir.empty()) unsetenv("TMPDIR");
             else setenv("TMPDIR", tmpdir.c_str(), 1);
             return result;
         }},
        {"KESTRIN_E_RIP_DEST_NOT_FILE",
         [&] {
             // A folder already has the destination's name, so no file can take its place.
             fs::create_directory(work / "folder.wav");
             return RipTo(pal.handle, 1, 0, 0, 1, work / "folder.wav");
         }},
        {"KESTRIN_E_RIP_DEST_TAKEN",
         [&] {
             const std::string dest = work / "col.wav";
             // The name has to be free when the rip starts and taken while it runs: one taken from
             // the start would only make it write beside it and succeed. The exists check keeps
             // this to a single write.
             g_onReport = [&](uint32_t percent) {
                 if (percent > 55 && !fs::exists(dest)) test_support::WriteFile(dest, "other writer");
             };
             return RipTo(pal.handle, 1, 1, 1, 1, dest);
         }},
    };
    // Checked elsewhere, by the export where it can be: or why nothing can
    // bring it about here.
    const std::map<std::string, const char*> elsewhere = {
        {"KESTRIN_E_LOCATE_NO_MEMORY", "memory running out"},
        {"KESTRIN_E_RIP_NO_MEMORY", "memory running out"},
        {"KESTRIN_E_TIME_CHAPTER_INFO", "never returned (kestrin.h)"},
        {"KESTRIN_E_TIME_SHARE_INFO", "never returned (kestrin.h)"},
        {"KESTRIN_E_EXTRACT_NO_DEST", "a rip always names its intermediate: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_CHAPTER_ORDER", "a rip refuses the order first: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_PATH_TOO_LONG", "a rip's folder is checked first: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_NO_AUDIO_ID", "records no scan makes: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_TITLE_END", "records no scan makes: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_CHAPTER_END", "records no scan makes: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_RANGE_END", "records no scan makes: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_WRITE", "a full disk: the pump's and the extraction's tests"},
        {"KESTRIN_E_EXTRACT_TOO_SHORT", "under 1024 bytes of a stream: the extraction's tests"},
        {"KESTRIN_E_EXTRACT_UNKNOWN_CLASS", "a stream of no codec the scan keeps"},
        {"KESTRIN_E_EXTRACT_ENCRYPTED", "scrambled packs: the disc image tests"},
        {"KESTRIN_E_RIP_BUSY", "a second rip in the process: the collision tests"},
        {"KESTRIN_E_RIP_NO_CONVERTER", "no converter to load: the converter loading tests"},
    };

    const std::map<std::string, Row> rows = HostsTable();
    for (const auto& [name, row] : rows) {
        SCOPED_TRACE(name);
        const auto call = calls.find(name);
        if (call == calls.end()) {
            EXPECT_TRUE(elsewhere.count(name)) << "no call returns it here, and nothing says where one does";
            continue;
        }
        // Reset for each row, as the count would otherwise include the reports of earlier rips.
        g_reports = 0;
        const uint32_t result = call->second();
        // Cleared at once, as the hook may refer to locals of the call that has just returned.
        g_onReport = nullptr;
        EXPECT_EQ(result, row.code) << std::hex << result;
        // A "no" is checked for each row called here. A "yes" is only checked for the two rips
        // that return their code after writing audio, where reports must have come.
        if (row.callback == "no") EXPECT_EQ(g_reports, 0);
        if (name == "KESTRIN_E_RIP_DEST_TAKEN" || name == "KESTRIN_E_EXTRACT_NEXT_FILE") EXPECT_GT(g_reports, 0);
    }
    // Written: the short rip's audio, and the taken name's beside it.
    EXPECT_GT(fs::file_size(work / "short.wav"), 1024u);
    // The other writer's file must be left as it was; the rip's audio goes to the name with an
    // underscore added.
    EXPECT_EQ(test_support::ReadFile(work / "col.wav"), "other writer");
    EXPECT_GT(fs::file_size(work / "col_.wav"), 1024u);
    // Refused: nothing there.
    EXPECT_FALSE(fs::exists(work / "a.wav"));
    EXPECT_FALSE(fs::exists(work / "stopped.wav"));
}

// A disc whose video manager lists no titles (the sample's, with its title
// table's count set to 0: no authoring tool makes one): it opens and scans,
// counts none, and each number given refuses as out of range.
TEST(ResultCodes, ADiscWithNoTitlesCountsNoneAndRefusesEveryNumber) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder copy;
    fs::create_directories(copy / "VIDEO_TS");
    for (const auto& entry : fs::directory_iterator(DiscFolder("pal169") + "/VIDEO_TS"))
        fs::copy_file(entry.path(), copy / ("VIDEO_TS/" + entry.path().filename().string()));
    // The BUP file is the backup of the IFO, which libdvdread may turn to, so both are changed
    // alike.
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"}) {
        std::string bytes = test_support::ReadFile(copy / ("VIDEO_TS/" + std::string(name)));
        // Read as unsigned, since a plain char above 0x7F could be negative and spoil the number
        // put together below.
        const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
        // The four bytes at 0xC4 are the title table's first sector, highest byte first: 00 00 00
        // 01 gives 1 * 2048, so the table starts at byte 2048.
        const size_t table = (static_cast<size_t>(header[0xC4]) << 24 | header[0xC5] << 16 | header[0xC6] << 8 |
                              header[0xC7]) * 2048;
        ASSERT_LT(table + 2, bytes.size());
        // The count is the table's first 16-bit number, so clearing two bytes sets it to 0 and
        // leaves the entries in place.
        bytes[table] = bytes[table + 1] = 0;
        test_support::WriteFile(copy / ("VIDEO_TS/" + std::string(name)), bytes);
    }
    Disc disc(copy.path());
    ASSERT_NE(disc.handle, nullptr);
    EXPECT_EQ(Kestrin_GetTitleCount(disc.handle), 0u);
    TitleInfo info;
    EXPECT_EQ(Kestrin_GetTitleInfo(disc.handle, 1, &info), 0u);
    EXPECT_EQ(Kestrin_GetTitleVTSNum(disc.handle, 1), 0u);
    VobLocation records[10];
    uint32_t count = 0;
    uint8_t hms[3];
    EXPECT_EQ(Kestrin_VOBLocate(disc.handle, 1, 0, &count, records), KESTRIN_E_LOCATE_BAD_ARGUMENT);
    // The time lookup gives the locate call's code for a title out of range, not one of its own.
    EXPECT_EQ(Kestrin_VOBLocateTime(disc.handle, 1, 0, hms), KESTRIN_E_LOCATE_BAD_ARGUMENT);
    // Title 1 is out of range here, which has a different code from title 0, the one that means no
    // title was given.
    EXPECT_EQ(RipTo(disc.handle, 1, 0, 0, 1, copy / "out.wav"), KESTRIN_E_EXTRACT_TITLE_RANGE);
    EXPECT_FALSE(fs::exists(copy / "out.wav"));
}
