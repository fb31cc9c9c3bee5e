// The title queries: what each returns and writes, and what it refuses.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disc/session.h"
#include "tests/support/test_support.h"

namespace {

using test_support::DiscFolder;
using test_support::TraceLog;

TEST(Queries, NullHandle) {
    // The markers here, in count and in hms are values the calls have no reason to write, so the
    // checks after the loop can tell that a refused call left its output alone.
    uint32_t out[2] = {0xAAAAAAAA, 0xAAAAAAAA};
    TitleInfo title;
    ChapterInfo chapter;
    AudioTrackInfo audio;
    SubtitleInfo subtitle;
    VobLocation where[10];
    uint32_t count = 77;
    uint8_t hms[3] = {9, 9, 9};
    struct Case {
        const char* name;
        // std::function lets lambdas with and without captures share one table. Those that capture
        // refer to the locals above, so the table must not outlive this test.
        std::function<uint32_t()> call;
        uint32_t result;
    } cases[] = {
        {"Close", [] { return Kestrin_Close(nullptr); }, 0},
        {"Scan", [] { return Kestrin_Scan(nullptr, 0, 0, 0, 0); }, 0},
        {"GetTitleCount", [] { return Kestrin_GetTitleCount(nullptr); }, 0},
        {"GetTitleInfo", [&] { return Kestrin_GetTitleInfo(nullptr, 1, &title); }, 0},
        {"GetTitleDurationInfo", [&] { return Kestrin_GetTitleDurationInfo(nullptr, 1, out); }, 0},
        {"GetTitleWidthHeightInfo", [&] { return Kestrin_GetTitleWidthHeightInfo(nullptr, 1, out); }, 0},
        {"GetTitleFramePerSecondInfo", [&] { return Kestrin_GetTitleFramePerSecondInfo(nullptr, 1, out); }, 0},
        {"GetTitleAspectInfo", [&] { return Kestrin_GetTitleAspectInfo(nullptr, 1, out); }, 0},
        {"GetTitleVTSNum", [] { return Kestrin_GetTitleVTSNum(nullptr, 1); }, KESTRIN_E_VTSNUM_NO_DISC},
        {"GetTitleChaptersCount", [] { return Kestrin_GetTitleChaptersCount(nullptr, 1); }, 0},
        {"GetTitleChaptersInfo", [&] { return Kestrin_GetTitleChaptersInfo(nullptr, 1, 1, &chapter); }, 0},
        {"GetTitleAudioTracksCount", [] { return Kestrin_GetTitleAudioTracksCount(nullptr, 1); }, 0},
        {"GetTitleAudioTracksInfo", [&] { return Kestrin_GetTitleAudioTracksInfo(nullptr, 1, 1, &audio); }, 0},
        {"GetTitleSubtitlesCount", [] { return Kestrin_GetTitleSubtitlesCount(nullptr, 1); }, 0},
        {"GetTitleSubtitlesInfo", [&] { return Kestrin_GetTitleSubtitlesInfo(nullptr, 1, 1, &subtitle); }, 0},
        {"VOBLocate", [&] { return Kestrin_VOBLocate(nullptr, 1, 0, &count, where); }, 0},
        {"VOBLocateTime", [&] { return Kestrin_VOBLocateTime(nullptr, 1, 0, hms); }, KESTRIN_E_TIME_NO_DISC},
        {"VobToAudio",
         [] { return Kestrin_VobToAudio(nullptr, 1, 0, 0, 1, "/tmp/x.flac", nullptr, nullptr, 0); },
         KESTRIN_E_RIP_NO_DISC},
        {"Stop", [] { return Kestrin_Stop(nullptr); }, 0},
        {"Pause", [] { return Kestrin_Pause(nullptr); }, 0},
        {"ReStart", [] { return Kestrin_ReStart(nullptr); }, 0},
    };
    // Most calls answer a null handle with 0, but GetTitleVTSNum, VOBLocateTime and VobToAudio
    // each return an error code of their own, so a host cannot test all of them alike.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(out[0], 0xAAAAAAAAu);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(hms[0], 9);
}

TEST(Queries, NullHandleTraceLines) {
    uint32_t out = 0;
    TraceLog log;
    Kestrin_Scan(nullptr, 0, 0, 0, 0);
    Kestrin_GetTitleDurationInfo(nullptr, 4, &out);
    // A call traces its entry even when the handle is null, then stops: GetTitleDurationInfo
    // leaves one line here, against three when it succeeds.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Kestrin_Scan...............in",
                                                     "Kestrin_GetTitleDurationInfo in....iTitle=4"}));
}

class OpenedDisc : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so the tests can rely on an open, scanned
    // disc.
    void SetUp() override {
        KESTRIN_REQUIRE_DISC("pal169");
        disc_ = Kestrin_OpenFolder(DiscFolder("pal169").c_str());
        ASSERT_NE(disc_, nullptr);
        ASSERT_EQ(Kestrin_Scan(disc_, 0, 0, 0, 0), 1u);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp has failed, so the handle may still be null
        // here.
        if (disc_) Kestrin_Close(disc_);
    }
    // Each test gets a new fixture and so its own session, which is why some tests can overwrite
    // the session's records without disturbing others.
    KESTRIN_DISC disc_ = nullptr;
};

TEST_F(OpenedDisc, DurationIsThePackedTimeAsOneWord) {
    // SessionOf reaches the record inside the session behind the handle, so the change made here
    // is what the export reads next.
    TitleInfo* title = SessionOf(disc_)->Title(1);
    ASSERT_NE(title, nullptr);
    title->duration = PackedTime{1, 2, 3, 125};  // 1:02:03.5
    uint32_t out = 0;
    // The log starts only after the fixture has opened and scanned the disc, because Kestrin_Scan
    // writes trace lines too.
    TraceLog log;
    EXPECT_EQ(Kestrin_GetTitleDurationInfo(disc_, 1, &out), 1u);
    // The four bytes are read as one little-endian word, the first byte lowest: 1, 2, 3 and 125
    // (0x7D) give 0x7D030201.
    EXPECT_EQ(out, 0x7D030201u);
    // Trace lines are matched letter for letter, unusual spelling included, so tidying the text in
    // the library would break this test.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Kestrin_GetTitleDurationInfo in....iTitle=1",
                                                     "Kestrin_GetTitleDurationInfo paramter ok",
                                                     "Kestrin_GetTitleDurationInfo out....."}));
}

TEST_F(OpenedDisc, NumbersOutsideTheCountsWriteNothing) {
    const uint32_t titles = Kestrin_GetTitleCount(disc_);
    ASSERT_GT(titles, 0u);
    const uint32_t chapters = Kestrin_GetTitleChaptersCount(disc_, 1);
    const uint32_t subtitles = Kestrin_GetTitleSubtitlesCount(disc_, 1);
    TitleInfo title;
    ChapterInfo chapter;
    SubtitleInfo subtitle;
    uint32_t pair[2];
    // Filling the records with 0xAB makes a write by a refused call show up in the checks at the
    // end.
    std::memset(&title, 0xAB, sizeof title);
    std::memset(&chapter, 0xAB, sizeof chapter);
    std::memset(&subtitle, 0xAB, sizeof subtitle);
    std::memset(pair, 0xAB, sizeof pair);
    // These are the number below the first title, the one just past the last, and the largest
    // value, which a range check that adds one would wrap round to 0.
    for (uint32_t bad : {0u, titles + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(Kestrin_GetTitleInfo(disc_, bad, &title), 0u);
        EXPECT_EQ(Kestrin_GetTitleDurationInfo(disc_, bad, pair), 0u);
        EXPECT_EQ(Kestrin_GetTitleWidthHeightInfo(disc_, bad, pair), 0u);
        EXPECT_EQ(Kestrin_GetTitleAspectInfo(disc_, bad, pair), 0u);
        // A bad title number gives 0 here, whereas a null handle gives KESTRIN_E_VTSNUM_NO_DISC.
        EXPECT_EQ(Kestrin_GetTitleVTSNum(disc_, bad), 0u);
        EXPECT_EQ(Kestrin_GetTitleChaptersCount(disc_, bad), 0u);
        EXPECT_EQ(Kestrin_GetTitleAudioTracksCount(disc_, bad), 0u);
        EXPECT_EQ(Kestrin_GetTitleSubtitlesCount(disc_, bad), 0u);
        EXPECT_EQ(Kestrin_GetTitleChaptersInfo(disc_, bad, 1, &chapter), 0u);
        EXPECT_EQ(Kestrin_GetTitleSubtitlesInfo(disc_, bad, 1, &subtitle), 0u);
    }
    // The title is valid in these two loops, so the refusal can only come from the chapter or
    // subtitle number.
    for (uint32_t bad : {0u, chapters + 1}) EXPECT_EQ(Kestrin_GetTitleChaptersInfo(disc_, 1, bad, &chapter), 0u);
    for (uint32_t bad : {0u, subtitles + 1}) EXPECT_EQ(Kestrin_GetTitleSubtitlesInfo(disc_, 1, bad, &subtitle), 0u);
    // A null destination is refused with 0 as well, even though the title exists.
    EXPECT_EQ(Kestrin_GetTitleInfo(disc_, 1, nullptr), 0u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&title)[0], 0xAB);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&chapter)[27], 0xAB);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&subtitle)[0], 0xAB);
    EXPECT_EQ(pair[0], 0xABABABABu);
}

TEST_F(OpenedDisc, AudioStreamNumberIsCheckedAfterBothTraceLines) {
    // The track number is signed in this call, unlike the title and chapter numbers, so the count
    // is converted and -1 joins the bad values.
    const int32_t count = static_cast<int32_t>(Kestrin_GetTitleAudioTracksCount(disc_, 1));
    AudioTrackInfo audio;
    std::memset(&audio, 0xAB, sizeof audio);
    for (int32_t bad : {0, -1, count + 1}) {
        // A new log for each number keeps the expected lines to those of a single call.
        TraceLog log;
        EXPECT_EQ(Kestrin_GetTitleAudioTracksInfo(disc_, 1, bad, &audio), 0u);
        // The second line carries the track count and three trailing spaces. Both lines must
        // appear although the call then fails, so the check on the track number has to stay behind
        // them.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                   "Kestrin_GetTitleAudioTracksInfo.......iTitle=1  iTrack=" + std::to_string(bad),
                                   "Kestrin_GetTitleAudioTracksInfo.......uTrackCount=" + std::to_string(count) +
                                       "   "}));
    }
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&audio)[0], 0xAB);
    // The last track is the highest number accepted; a title without audio has none to ask for.
    if (count > 0) {
        EXPECT_EQ(Kestrin_GetTitleAudioTracksInfo(disc_, 1, count, &audio), 1u);
        EXPECT_NE(audio.dwID, 0u);
    }
}

TEST_F(OpenedDisc, VtsNumberIsTheRecordsAndTracesLikeGetTitleInfo) {
    TitleInfo title;
    TraceLog viaInfo;
    ASSERT_EQ(Kestrin_GetTitleInfo(disc_, 2, &title), 1u);
    // The lines are copied before the second log and call, so they hold only what GetTitleInfo
    // traced.
    std::vector<std::string> infoLines = viaInfo.Lines();
    TraceLog viaVts;
    EXPECT_EQ(Kestrin_GetTitleVTSNum(disc_, 2), title.vts);
    EXPECT_EQ(viaVts.Lines(), infoLines);
    // A record carries the same number, counted from 1, that the caller used to ask for it.
    EXPECT_EQ(title.index, 2u);
    // The frame rate query returns 0 even for a title that exists and a buffer that is not null.
    EXPECT_EQ(Kestrin_GetTitleFramePerSecondInfo(disc_, 1, &title), 0u);
}

TEST_F(OpenedDisc, DiscardedTitleReadsBackWithCountsZero) {
    TitleInfo* record = SessionOf(disc_)->Title(2);
    ASSERT_NE(record, nullptr);
    // The title set number is saved first because the memset below wipes the whole record, and a
    // discarded title keeps both this and its index.
    const uint32_t vts = record->vts;
    std::memset(record, 0, sizeof *record);  // as the scan leaves a discarded title
    record->index = 2;
    record->vts = vts;
    TitleInfo copy;
    // Success here means only that the title number exists. A host has to look at flag to learn
    // whether the title can be used.
    EXPECT_EQ(Kestrin_GetTitleInfo(disc_, 2, &copy), 1u);
    EXPECT_EQ(copy.flag, 0u);
    EXPECT_EQ(copy.index, 2u);
    EXPECT_EQ(Kestrin_GetTitleChaptersCount(disc_, 2), 0u);
    EXPECT_EQ(Kestrin_GetTitleAudioTracksCount(disc_, 2), 0u);
    EXPECT_EQ(Kestrin_GetTitleSubtitlesCount(disc_, 2), 0u);
    AudioTrackInfo audio;
    // With a count of 0 even track 1 is out of range, so the call must refuse before following the
    // list address, which is zero too.
    EXPECT_EQ(Kestrin_GetTitleAudioTracksInfo(disc_, 2, 1, &audio), 0u);
}

}  // namespace
