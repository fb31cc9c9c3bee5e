// The title scan on title sets built in memory: the rules for titles,
// chapters and streams, and the checks that keep damaged numbers from being
// used as indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "scan/title_scan.h"
#include "tests/scan/in_memory_ifo.h"
#include "tests/support/test_support.h"

namespace {

using namespace in_memory_ifo;
using test_support::TraceLog;

bool HasLine(const TraceLog& log, const std::string& line) {
    auto lines = log.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The cases use this to show that a line is absent, where an exact match would miss one with other
// numbers in it.
bool HasLineContaining(const TraceLog& log, const std::string& part) {
    for (const std::string& line : log.Lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// The millisecond field counts steps of 4 ms, so one PAL frame of 40 ms is stored as 10.
uint32_t Ms(PackedTime t) { return t.hours * 3600000u + t.minutes * 60000u + t.seconds * 1000u + t.milliseconds4 * 4u; }

// Checks what a discarded title leaves behind: its number and title set stay in the record, while
// the flag, the counts and the list addresses are 0. This holds however far the scan got before
// giving up. Title numbers start at 1, so the verdict is at t - 1.
void ExpectDiscarded(Disc& disc, uint32_t t, uint32_t vts, DiscardReason reason) {
    EXPECT_EQ(disc.verdicts[t - 1].reason, reason) << t << ": " << DescribeDiscard(disc.verdicts[t - 1].reason);
    const TitleInfo& title = disc.Title(t);
    EXPECT_EQ(title.flag, 0u);
    EXPECT_EQ(title.index, t);
    EXPECT_EQ(title.vts, vts);
    EXPECT_EQ(title.iChapterCount, 0);
    EXPECT_EQ(title.iAudioCount, 0);
    EXPECT_EQ(title.iSubTitleCount, 0);
    EXPECT_EQ(title.chapters, 0u);
    EXPECT_EQ(title.audioTracks, 0u);
    EXPECT_EQ(title.subTitles, 0u);
}

// Three chapters in one chain, one cell each, 12 s in all.
uint32_t AddThreeChapterTitle(Disc& disc, uint32_t setNumber, std::vector<cell_playback_t> cells) {
    TitleSet& set = disc.AddTitleSet(setNumber);
    // Program n starts at cell n. The chain's own time is set apart from the cell times, so a
    // caller passes three cells that add up to 12 s.
    const uint16_t pgcn = set.AddChain(std::move(cells), {1, 2, 3}, 12000);
    return disc.AddTitle(setNumber, set.AddTitle({{pgcn, 1}, {pgcn, 2}, {pgcn, 3}}), 3);
}

// One scenario: build fills the disc, the test runs the scan, then check looks at the records, the
// verdicts and the trace. The name is shown when a check fails.
struct ScanCase {
    const char* name;
    std::function<void(Disc&)> build;
    std::function<void(Disc&, const TraceLog&)> check;
};

const ScanCase kCases[] = {
    {"two-angle block: the title counts cells 1, 2 and 4; the chapter lists four cells and visits three",
     [](Disc& disc) {
         // Cells 2 and 3 are two angles of one block, with block mode 1 on the first and 3 on the
         // last. Both play the same 4 s, so only one of them may count towards time and size.
         disc.AddSimpleTitle(1,
                             {Cell(0, 999, 3000), Cell(1000, 1999, 4000, 1, 1), Cell(2000, 2999, 4000, 1, 3),
                              Cell(3000, 3999, 5000)},
                             12000);
     },
     [](Disc& disc, const TraceLog& log) {
         const TitleInfo& title = disc.Title(1);
         ASSERT_EQ(title.flag, 1u);
         EXPECT_EQ(title.titleLbaStart, 0u);
         // The title's end is its start plus the sectors counted: three cells of 1000 each give
         // 3000. The chapter's end further down is the last sector of its last cell, 3999, so the
         // two ends are not the same kind of number.
         EXPECT_EQ(title.titleLbaEnd, 3000u);
         ASSERT_EQ(title.iChapterCount, 1);
         const ChapterInfo& chapter = disc.Chapters(1)[0];
         EXPECT_EQ(chapter.cellCount, 4u);
         EXPECT_EQ(chapter.titleLbaStart, 0u);
         EXPECT_EQ(chapter.titleLbaEnd, 3999u);
         EXPECT_EQ(Ms(chapter.duration), 12000u);
         const CellInfo* cells = FromAddr32<CellInfo>(chapter.cells);
         // Visited cells are packed together: entry 2 is the disc's fourth cell, because the
         // second angle is passed over. cellCount still says 4, so the last entry exists and stays
         // zero.
         EXPECT_EQ(cells[0].cellLbaStart, 0u);
         EXPECT_EQ(cells[1].cellLbaStart, 1000u);
         EXPECT_EQ(cells[2].cellLbaStart, 3000u);
         EXPECT_EQ(cells[2].cellLbaEnd, 3999u);
         EXPECT_EQ(Ms(cells[2].duration), 5000u);
         EXPECT_EQ(cells[3].cellLbaStart, 0u) << "an entry past the visited cells is written";
         EXPECT_TRUE(HasLine(log, "iIndexChapterCell:4 chapterCellStart:0 chapterCellEnd:3"));
     }},
    {"9999 ms discards with a line, 10000 ms is usable",
     [](Disc& disc) {
         // Both titles have 5000 sectors, so the time alone decides.
         disc.AddSimpleTitle(1, {Cell(0, 4999, 9999)}, 9999);
         disc.AddSimpleTitle(2, {Cell(0, 4999, 10000)}, 10000);
     },
     [](Disc& disc, const TraceLog& log) {
         ExpectDiscarded(disc, 1, 1, DiscardReason::TooShort);
         EXPECT_TRUE(disc.verdicts[0].hasDuration);
         // 9999 ms is stored as 9 s and 24 frames and reads back as 9960, 39 less.
         EXPECT_NEAR(disc.verdicts[0].durationMs, 9999, 40) << "the frame count's precision";
         EXPECT_EQ(disc.verdicts[1].reason, DiscardReason::Kept);
         EXPECT_TRUE(HasLine(log, "ScanDVD....discard title=1"));
         EXPECT_EQ(disc.Title(2).flag, 1u);
         EXPECT_FALSE(HasLine(log, "ScanDVD....discard title=2"));
         EXPECT_TRUE(HasLine(log, "time****************[title 2 = 10000 ] 00:00:10"));
     }},
    {"2047 sectors discard without a line, 2048 are usable",
     [](Disc& disc) {
         // The sizes are inclusive sums: 1000 + 1047 = 2047 sectors for title 1 and 1000 + 1048 =
         // 2048 for title 2, whose end is then 100 + 2048 = 2148.
         disc.AddSimpleTitle(1, {Cell(100, 1099, 6000), Cell(1100, 2146, 6000)}, 12000);
         disc.AddSimpleTitle(2, {Cell(100, 1099, 6000), Cell(1100, 2147, 6000)}, 12000);
     },
     [](Disc& disc, const TraceLog& log) {
         ExpectDiscarded(disc, 1, 1, DiscardReason::TooFewSectors);
         EXPECT_FALSE(HasLineContaining(log, "title1..index=1"));
         EXPECT_EQ(disc.Title(2).flag, 1u);
         EXPECT_EQ(disc.Title(2).titleLbaEnd, 2148u);
         EXPECT_TRUE(HasLine(log, "ScanDVD....**********.title2..index=2.vts=2 ************ dwDuring=12000, "
                                  "titleLbaStart=100 titleLbaEnd=2148"));
     }},
    {"title set 101 is discarded without being opened",
     [](Disc& disc) {
         // 100 is the highest title set number accepted. Set 101 does exist here, so only the
         // range check can turn it down.
         disc.AddSimpleTitle(101, {Cell(0, 4999, 12000)}, 12000);
         disc.AddSimpleTitle(100, {Cell(0, 4999, 12000)}, 12000);
     },
     [](Disc& disc, const TraceLog& log) {
         ExpectDiscarded(disc, 1, 101, DiscardReason::NumbersOutOfRange);
         EXPECT_EQ(disc.Opened(), std::vector<uint32_t>{100});
         EXPECT_EQ(disc.Title(2).flag, 1u);
         EXPECT_FALSE(HasLine(log, "ScanDVD.....ifoOpen.err"));
     }},
    {"vts_ttn above 1000 and more than 1000 chapters are discarded unopened; ifoOpen failing writes its line",
     [](Disc& disc) {
         // Title set 1 was never added, yet that does not matter: 1001 chapters rule the title out
         // before Open is called.
         disc.AddTitle(1, 1, 1001);
         disc.AddTitle(7, 1, 1);  // no such title set
     },
     [](Disc& disc, const TraceLog& log) {
         ExpectDiscarded(disc, 1, 1, DiscardReason::NumbersOutOfRange);
         ExpectDiscarded(disc, 2, 7, DiscardReason::TitleSetUnreadable);
         EXPECT_FALSE(disc.verdicts[1].hasDuration);
         EXPECT_EQ(disc.Opened(), std::vector<uint32_t>{7});
         EXPECT_TRUE(HasLine(log, "ScanDVD.....ifoOpen.err"));
     }},
    {"chapters that start their own program chains: all but the last are left out with -1",
     [](Disc& disc) {
         TitleSet& set = disc.AddTitleSet(1);
         // A chapter ends one cell before the next chapter starts. Chapters 1 and 2 are followed
         // by one that starts at cell 1 of its chain, index 0, so their end works out as -1.
         // Chapter 3 has no follower and runs to the end of its chain.
         const uint16_t a = set.AddChain({Cell(0, 2999, 12000)}, {1}, 12000);
         const uint16_t b = set.AddChain({Cell(3000, 5999, 12000)}, {1}, 12000);
         const uint16_t c = set.AddChain({Cell(6000, 8999, 12000)}, {1}, 12000);
         disc.AddTitle(1, set.AddTitle({{a, 1}, {b, 1}, {c, 1}}), 3);
     },
     [](Disc& disc, const TraceLog& log) {
         ASSERT_EQ(disc.Title(1).flag, 1u);
         EXPECT_EQ(log.LinesStartingWith("chapter.........continute....chapterCellEnd=-1").size(), 2u);
         ASSERT_EQ(disc.Title(1).iChapterCount, 1);
         EXPECT_EQ(disc.Chapters(1)[0].index, 3u);
         EXPECT_EQ(disc.Chapters(1)[0].titleLbaStart, 6000u);
         EXPECT_EQ(disc.Chapters(1)[0].titleLbaEnd, 8999u);
     }},
    {"span rule: chapter 1 stays however short, a later 2047 is left out, 2048 stays; index skips",
     [](Disc& disc) {
         // The span is the last sector minus the first, without the extra one that the title's
         // sector count has. Chapter 2 covers 2048 sectors but spans 3047 - 1000 = 2047 and goes;
         // chapter 3 spans 5096 - 3048 = 2048 and stays. Chapter 1 spans only 999 and is exempt.
         AddThreeChapterTitle(disc, 1, {Cell(0, 999, 4000), Cell(1000, 3047, 4000), Cell(3048, 5096, 4000)});
     },
     [](Disc& disc, const TraceLog& log) {
         ASSERT_EQ(disc.Title(1).iChapterCount, 2);
         EXPECT_EQ(disc.Chapters(1)[0].index, 1u);
         EXPECT_EQ(disc.Chapters(1)[1].index, 3u);
         EXPECT_EQ(disc.Chapters(1)[1].titleLbaStart, 3048u);
         EXPECT_TRUE(HasLine(log, "time****************[title 1 chapter=2 = 4000 ] 00:00:04---0"));
         // "chapter2" here is the place in the record list and "index=3" the chapter's number on
         // the disc.
         EXPECT_TRUE(HasLine(log, "ScanDVD.....***********title1..................chapter2.  index=3.************** "
                                  ".dwDuring=4000, titleLbaStart=3048 titleLbaEnd=5096"));
         EXPECT_TRUE(HasLine(log, "ScanDVD....1....title1...iChapterCount count=3"));
         EXPECT_TRUE(HasLine(log, "ScanDVD....2....title1...iChapterCount count=2"));
     }},
    {"an unknown audio format gets no record; the next stream is number 1",
     [](Disc& disc) {
         disc.AddSimpleTitle(1, {Cell(0, 4999, 12000)}, 12000);
         TitleSet& set = disc.AddTitleSet(1);
         set.SetAudio({Audio(1, Lang('e', 'n')), Audio(6, Lang('d', 'e'), 5)});
         // AddChain offers stream 0 only, so the second stream has to be switched on by hand.
         set.chains[0].pgc.audio_control[1] = 0x8000;
     },
     [](Disc& disc, const TraceLog& log) {
         ASSERT_EQ(disc.Title(1).iAudioCount, 1);
         const AudioTrackInfo& track = disc.Audio(1)[0];
         EXPECT_STREQ(track.lang, "+1, Deutsch (DTS)");
         EXPECT_EQ(track.dwID, 0xBDu);
         EXPECT_EQ(track.dwSubID, 0x88u);
         EXPECT_EQ(track.channels, 5u);
         EXPECT_TRUE(HasLine(log, "scan: unknown audio codec (1)"));
         EXPECT_TRUE(HasLine(log, "audio stream.......continue out...index=1 dwID=0"));
         EXPECT_TRUE(HasLine(log, "audio stream..2 dwID=bd dwSubID=88 "));
         EXPECT_EQ(disc.Audio(1)[1].dwID, 0u) << "the skipped stream's record stays free";
     }},
    {"a title with no offered audio stream is discarded; only the unknown-format title of the rest too",
     [](Disc& disc) {
         disc.AddSimpleTitle(1, {Cell(0, 4999, 12000)}, 12000);
         // The stream number bits are set but the top bit is not, and only that bit makes a stream
         // offered.
         disc.AddTitleSet(1).chains[0].pgc.audio_control[0] = 0x0100;
         disc.AddSimpleTitle(2, {Cell(0, 4999, 12000)}, 12000);
         disc.AddTitleSet(2).SetAudio({Audio(5, Lang('e', 'n'))});
     },
     [](Disc& disc, const TraceLog& log) {
         ExpectDiscarded(disc, 1, 1, DiscardReason::NoAudio);
         ExpectDiscarded(disc, 2, 2, DiscardReason::NoAudio);
         EXPECT_TRUE(HasLine(log, "audio stream.......continue out...index=1 audio_control=100"));
         EXPECT_TRUE(HasLine(log, "ScanDVD..1...title1...iAudioCount=1"));
         // The audio check comes before subtitles and chapters: with no record to keep, the scan
         // stops short of the second count line and of both later parts.
         EXPECT_FALSE(HasLineContaining(log, "ScanDVD..2...title"));
         EXPECT_FALSE(HasLineContaining(log, "subtitle count"));
         EXPECT_FALSE(HasLineContaining(log, "iChapterCount"));
     }},
    {"picture size, aspect and frame rate; reserved formats take the PAL rows",
     [](Disc& disc) {
         // Sizes 0, 1 and 2 give widths 720, 704 and 352 at full height, and 3 gives 352 at half
         // height. Aspect 0 is 4:3 and 3 is 16:9; 1 and 2 give 0 by 0. Formats 2 and 3 take the
         // PAL heights and rate, as the last two rows show.
         const struct {
             unsigned format, size, aspect;
         } pictures[] = {{0, 0, 0}, {0, 3, 3}, {1, 1, 3}, {1, 2, 1}, {2, 0, 2}, {3, 3, 0}};
         uint32_t n = 1;
         for (const auto& p : pictures) {
             disc.AddSimpleTitle(n, {Cell(0, 4999, 12000)}, 12000);
             video_attr_t& video = disc.AddTitleSet(n++).attributes.vts_video_attr;
             video.video_format = p.format & 3;
             video.picture_size = p.size & 3;
             video.display_aspect_ratio = p.aspect & 3;
         }
     },
     [](Disc& disc, const TraceLog& log) {
         const struct {
             uint32_t width, height, aspectWidth, aspectHeight;
             double fps;
         } expected[] = {{720, 480, 4, 3, 29.97}, {352, 240, 16, 9, 29.97}, {704, 576, 16, 9, 25.0},
                         {352, 576, 0, 0, 25.0},  {720, 576, 0, 0, 25.0},   {352, 288, 4, 3, 25.0}};
         for (uint32_t t = 1; t <= 6; ++t) {
             const TitleInfo& title = disc.Title(t);
             const auto& e = expected[t - 1];
             EXPECT_EQ(title.width, e.width) << t;
             EXPECT_EQ(title.height, e.height) << t;
             EXPECT_EQ(title.aspectWidth, e.aspectWidth) << t;
             EXPECT_EQ(title.aspectHeight, e.aspectHeight) << t;
             EXPECT_EQ(title.framePerSecond, e.fps) << t;
         }
         EXPECT_TRUE(HasLine(log, "size width=720 height=480 aspect width=4 height=3"));
     }},
    {"the allocated-bytes total counts chapter, audio and subtitle slots the disc lists",
     [](Disc& disc) {
         AddThreeChapterTitle(disc, 1, {Cell(0, 2999, 4000), Cell(3000, 5999, 4000), Cell(6000, 8999, 4000)});
         TitleSet& set = disc.AddTitleSet(1);
         set.SetAudio({Audio(0, Lang('e', 'n')), Audio(0, Lang('f', 'r'))});  // the second is not offered
         set.attributes.nr_of_vts_subp_streams = 3;
     },
     [](Disc& disc, const TraceLog&) {
         // Slots are counted as listed, before streams are sorted out: 3 chapters of 28 bytes, 2
         // audio tracks of 2180 and 3 subtitles of 1132, 7840 in all, though one audio record and
         // no subtitle record is filled.
         EXPECT_EQ(disc.allocatedBytes, 3 * 28 + 2 * 2180 + 3 * 1132);
         EXPECT_EQ(disc.Title(1).iAudioCount, 1);
         EXPECT_EQ(disc.Title(1).iSubTitleCount, 0);
         EXPECT_NE(disc.Title(1).subTitles, 0u) << "a list with no streams recorded still exists";
     }},
};

// A fresh log and disc per case keep results apart. A failed ASSERT inside check leaves only that
// function, so the remaining cases still run.
TEST(TitleScan, CaseTable) {
    for (const ScanCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TraceLog log;
        Disc disc;
        c.build(disc);
        disc.Scan();
        c.check(disc, log);
    }
}

// Each row adds a frame byte to 01:02:03, or 3723000 ms. Its top two bits pick the rate, the rest
// is a two-digit decimal count. 5 frames add 5 * 40 = 200 ms at 25 fps and 500000 / 2997 = 166 ms,
// rounded down, at 29.97.
TEST(TitleScan, DvdTimeToMs) {
    const struct {
        uint8_t frameU;
        uint32_t ms;
    } cases[] = {
        {0x45, 3723200},  // 25 fps, 5 frames
        {0xC5, 3723166},  // 29.97 fps, 5 frames
        {0x05, 3723000},  // rate bits 00: frames add nothing
        {0x85, 3723000},  // rate bits 10: the same
        {0x74, 3723000 + 34 * 40},  // only two bits of the tens digit count: 3, then 4
    };
    for (const auto& c : cases) {
        dvd_time_t time{0x01, 0x02, 0x03, c.frameU};
        EXPECT_EQ(DvdTimeToMs(time), c.ms) << std::hex << int(c.frameU);
    }
    // 0xFF reads as 3 tens and 15 units, 45 frames, which add 1501 ms. A digit above 9 is not
    // refused, and the total of 360000501 ms fits in 32 bits.
    EXPECT_EQ(DvdTimeToMs(dvd_time_t{0x99, 0x59, 0x59, 0xFF}), ((99u * 60 + 59) * 60 + 59) * 1000 + 45u * 100000 / 2997);
}

// Damaged numbers from a title set: each title or chapter that does not fit
// is dropped with a line of its own, and nothing is read out of bounds (the
// tables are exactly as long as they say, so ASan sees any stray read).
const ScanCase kDamaged[] = {
    {"vts_ttn 0 and past the chapter table",
     [](Disc& disc) {
         // vts_ttn counts from 1, so 0 would index before the table. The second title asks for
         // entry 2 of a set that holds one.
         disc.AddSimpleTitle(1, {Cell(0, 4999, 12000)}, 12000);
         disc.entries[0].vts_ttn = 0;
         disc.AddTitle(1, 2, 1);
     },
     [](Disc& disc, const TraceLog& log) {
         ExpectDiscarded(disc, 1, 1, DiscardReason::TitleSetIncomplete);
         ExpectDiscarded(disc, 2, 1, DiscardReason::TitleSetIncomplete);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title1...vts_ttn not in the title set").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title2...vts_ttn not in the title set").size(), 1u);
     }},
    {"chapter 1 with pgcn 0, pgcn past the table, pgn past the map, map entry 0",
     [](Disc& disc) {
         // Four intact titles, each in a set of its own, then one number spoilt in each so that
         // the checks are tried one at a time. Each set has one chain with one program and one
         // cell, so 2 is already past the end, and 0 lies before the start of the 1-based tables.
         for (uint32_t n = 1; n <= 4; ++n) disc.AddSimpleTitle(n, {Cell(0, 4999, 12000)}, 12000);
         disc.AddTitleSet(1).titles[0][0].pgcn = 0;
         disc.AddTitleSet(2).titles[0][0].pgcn = 2;
         disc.AddTitleSet(3).titles[0][0].pgn = 2;
         disc.AddTitleSet(4).chains[0].programMap[0] = 0;
     },
     [](Disc& disc, const TraceLog& log) {
         for (uint32_t t = 1; t <= 4; ++t)
             ExpectDiscarded(disc, t, t, t <= 2 ? DiscardReason::TitleSetIncomplete : DiscardReason::NoCells);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title1...chapter 1 names no program chain").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title2...chapter 1 names no program chain").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title3...chapter 1 names no cell").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title4...chapter 1 names no cell").size(), 1u);
     }},
    {"missing tables: attributes, cells, an empty chapter table entry; a map entry past the cells",
     [](Disc& disc) {
         for (uint32_t n = 1; n <= 4; ++n) disc.AddSimpleTitle(n, {Cell(0, 4999, 12000)}, 12000);
         disc.AddTitleSet(1).dropAttributes = true;
         // The chain still claims one cell, but a null cell table makes the scan treat it as no
         // chain at all, with the same line as a bad pgcn.
         disc.AddTitleSet(2).chains[0].dropCells = true;
         disc.AddTitleSet(3).titles[0].clear();
         disc.AddTitleSet(4).chains[0].programMap[0] = 2;  // the first cell after the last: discarded silently
     },
     [](Disc& disc, const TraceLog& log) {
         for (uint32_t t = 1; t <= 4; ++t)
             ExpectDiscarded(disc, t, t, t <= 3 ? DiscardReason::TitleSetIncomplete : DiscardReason::NoCells);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title1...title set tables missing").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title2...chapter 1 names no program chain").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title3...no chapters in the title set").size(), 1u);
         EXPECT_TRUE(log.LinesStartingWith("ScanDVD....title4...").empty());
     }},
    {"later chapters: bad pgcn, a map entry past the cells, an end past the chain, the next with no cell",
     [](Disc& disc) {
         // The damage sits in the later chapters only, so the title stays usable and each bad
         // chapter is dropped alone. Chapters 2 and 3 share one fault but get different lines:
         // chapter 2 needs chain 9 to find its end, chapter 3 to find its start.
         TitleSet& set = disc.AddTitleSet(1);
         const uint16_t a = set.AddChain({Cell(0, 2999, 4000), Cell(3000, 5999, 4000), Cell(6000, 8999, 4000)},
                                         {1, 2, 3}, 12000);
         const uint16_t b = set.AddChain({Cell(9000, 11999, 4000)}, {1, 3}, 4000);  // program 2 names cell 3 of 1
         // 1: ends before a's program 2, kept. 2: the next chapter names chain 9, which does not exist.
         // 3: that chapter. 4: the next starts chain b: the -1 line. 5: the next chapter's cell 3 would
         // end it at cell 2 of b, past b's one cell. 6: program 2 of b names that cell 3.
         disc.AddTitle(1, set.AddTitle({{a, 1}, {a, 2}, {9, 1}, {a, 3}, {b, 1}, {b, 2}}), 6);
     },
     [](Disc& disc, const TraceLog& log) {
         ASSERT_EQ(disc.Title(1).flag, 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title1...chapter2 has no end").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title1...chapter3 names no cell").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("chapter.........continute....chapterCellEnd=-1").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title1...chapter5 ends past its program chain").size(), 1u);
         EXPECT_EQ(log.LinesStartingWith("ScanDVD....title1...chapter6 names no cell").size(), 1u);
         ASSERT_EQ(disc.Title(1).iChapterCount, 1);
         EXPECT_EQ(disc.Chapters(1)[0].index, 1u);
     }},
    {"the title table lists more chapters than the title set holds",
     [](Disc& disc) {
         AddThreeChapterTitle(disc, 1, {Cell(0, 2999, 4000), Cell(3000, 5999, 4000), Cell(6000, 8999, 4000)});
         // The table says 5 while the set has 3; the smaller number has to win or the scan would
         // read past the chapter vector.
         disc.entries[0].nr_of_ptts = 5;
     },
     [](Disc& disc, const TraceLog& log) {
         EXPECT_TRUE(HasLine(log, "ScanDVD....title1...title set holds 3 of 5 chapters"));
         ASSERT_EQ(disc.Title(1).iChapterCount, 3);
         EXPECT_EQ(disc.Chapters(1)[2].titleLbaEnd, 8999u) << "the title set's last chapter runs to the chain's end";
         // Chapter space follows the title table's 5, not the 3 chapters found: 140 + 2180 = 2320
         // bytes. The set lists no subtitles.
         EXPECT_EQ(disc.allocatedBytes, 5 * 28 + 2180 + 0);
     }},
    {"stream counts above the attribute arrays are cut to 8 and 32",
     [](Disc& disc) {
         disc.AddSimpleTitle(1, {Cell(0, 4999, 12000)}, 12000);
         TitleSet& set = disc.AddTitleSet(1);
         set.SetAudio({Audio(0, Lang('e', 'n')), Audio(0, Lang('e', 'n')), Audio(0, Lang('e', 'n')),
                       Audio(0, Lang('e', 'n')), Audio(0, Lang('e', 'n')), Audio(0, Lang('e', 'n')),
                       Audio(0, Lang('e', 'n')), Audio(0, Lang('e', 'n'))});
         // Raised after SetAudio so that the count disagrees with the eight attributes filled in;
         // 255 is the largest the byte holds.
         set.attributes.nr_of_vts_audio_streams = 255;
         set.attributes.nr_of_vts_subp_streams = 255;
         for (int k = 0; k < 8; ++k) set.chains[0].pgc.audio_control[k] = 0x8000;
         for (int k = 0; k < 32; ++k) set.chains[0].pgc.subp_control[k] = 0x80000000u;
     },
     [](Disc& disc, const TraceLog& log) {
         EXPECT_EQ(disc.Title(1).iAudioCount, 8);
         EXPECT_EQ(disc.Title(1).iSubTitleCount, 32);
         EXPECT_STREQ(disc.Audio(1)[7].lang, "+8, English (AC3)");
         EXPECT_STREQ(disc.Subtitles(1)[31].lang, "+32, Unknown");
         EXPECT_TRUE(HasLine(log, "ScanDVD....title1...audio streams=255, only 8 read"));
         EXPECT_TRUE(HasLine(log, "ScanDVD....title1...subtitle streams=255, only 32 read"));
         // Counts are cut before space is added up, giving 28 + 17440 + 36224 = 53692 bytes.
         EXPECT_EQ(disc.allocatedBytes, 28 + 8 * 2180 + 32 * 1132);
     }},
    {"cells that end before they start only wrap the sums",
     [](Disc& disc) {
         // The sector sum is unsigned: 10 - 5000 + 1 wraps to 4294962307, far above 2048, so the
         // title is kept. In title 2 the middle cell wraps the sum the same way, but its chapter
         // is dropped, because there 10 - 9000 is taken as less than the limit.
         disc.AddSimpleTitle(1, {Cell(5000, 10, 12000)}, 12000);
         AddThreeChapterTitle(disc, 2, {Cell(0, 2999, 4000), Cell(9000, 10, 4000), Cell(6000, 8999, 4000)});
     },
     [](Disc& disc, const TraceLog&) {
         EXPECT_EQ(disc.Title(1).flag, 1u);
         ASSERT_EQ(disc.Title(2).flag, 1u);
         EXPECT_EQ(disc.Title(2).iChapterCount, 2) << "the backwards chapter fails the span rule";
     }},
};

TEST(TitleScan, DamagedNumbersAreCheckedBeforeUse) {
    for (const ScanCase& c : kDamaged) {
        SCOPED_TRACE(c.name);
        TraceLog log;
        Disc disc;
        c.build(disc);
        disc.Scan();
        c.check(disc, log);
    }
}

TEST(TitleScan, AnIfoLeftOpenByADiscardIsClosedBeforeTheNextTitle) {
    // Disc::Open refuses a second open while one is open, so a title set
    // left open by a discarded title would fail the next title.
    Disc disc;
    // 5 s is too short, which is found only after the title set is open.
    disc.AddSimpleTitle(1, {Cell(0, 4999, 5000)}, 5000);
    disc.AddSimpleTitle(2, {Cell(0, 4999, 12000)}, 12000);
    disc.Scan();
    EXPECT_EQ(disc.Title(1).flag, 0u);
    EXPECT_EQ(disc.Title(2).flag, 1u);
    // Both sets were opened, and since Open throws when one is still open, the first was closed in
    // between. The last check covers the close after the final title.
    EXPECT_EQ(disc.Opened(), (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(disc.IsOpen());
}

}  // namespace
