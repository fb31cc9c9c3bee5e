// Handles that are not live: closed, made up, or pointing at zeroed memory.
// Every export refuses them as it refuses a null handle, and follows none.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <cstring>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Each export's answer to a handle that is not live: its null-handle result.
void ExpectRefused(KESTRIN_DISC disc) {
    TitleInfo title;
    ChapterInfo chapter;
    AudioTrackInfo audio;
    SubtitleInfo subtitle;
    // The outputs start with values no answer would plausibly leave, so that a write through a
    // refused handle shows in the checks at the end.
    uint32_t words[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
    uint8_t hms[3] = {9, 9, 9};
    VobLocation records[10];
    uint32_t count = 77;
    EXPECT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 0u);
    EXPECT_EQ(Kestrin_GetTitleCount(disc), 0u);
    EXPECT_EQ(Kestrin_GetTitleInfo(disc, 1, &title), 0u);
    EXPECT_EQ(Kestrin_GetTitleDurationInfo(disc, 1, words), 0u);
    EXPECT_EQ(Kestrin_GetTitleWidthHeightInfo(disc, 1, words), 0u);
    EXPECT_EQ(Kestrin_GetTitleAspectInfo(disc, 1, words), 0u);
    // Exports that return a count or a success flag answer 0, while this one, the time lookup and
    // the audio extraction each have a code of their own for a missing disc.
    EXPECT_EQ(Kestrin_GetTitleVTSNum(disc, 1), KESTRIN_E_VTSNUM_NO_DISC);
    EXPECT_EQ(Kestrin_GetTitleChaptersCount(disc, 1), 0u);
    EXPECT_EQ(Kestrin_GetTitleChaptersInfo(disc, 1, 1, &chapter), 0u);
    EXPECT_EQ(Kestrin_GetTitleAudioTracksCount(disc, 1), 0u);
    EXPECT_EQ(Kestrin_GetTitleAudioTracksInfo(disc, 1, 1, &audio), 0u);
    EXPECT_EQ(Kestrin_GetTitleSubtitlesCount(disc, 1), 0u);
    EXPECT_EQ(Kestrin_GetTitleSubtitlesInfo(disc, 1, 1, &subtitle), 0u);
    // The result here is the success code even without a disc, so the untouched count is what
    // shows that nothing was located.
    EXPECT_EQ(Kestrin_VOBLocate(disc, 1, 0, &count, records), KESTRIN_OK);
    EXPECT_EQ(Kestrin_VOBLocateTime(disc, 1, 0, hms), KESTRIN_E_TIME_NO_DISC);
    EXPECT_EQ(Kestrin_VobToAudio(disc, 1, 0, 0, 1, "/nonexistent/x.wav", nullptr, nullptr, 0), KESTRIN_E_RIP_NO_DISC);
    EXPECT_EQ(Kestrin_Stop(disc), 0u);
    EXPECT_EQ(Kestrin_Pause(disc), 0u);
    EXPECT_EQ(Kestrin_ReStart(disc), 0u);
    // Close comes last, so the other calls meet the handle before anything could be done to it.
    EXPECT_EQ(Kestrin_Close(disc), 0u);
    EXPECT_EQ(words[0], 0xAAAAAAAAu);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(hms[0], 9);
}

TEST(StaleHandles, ClosedMadeUpAndZeroedHandlesAreRefused) {
    KESTRIN_REQUIRE_DISC("pal169");
    KESTRIN_DISC closed = Kestrin_OpenFolder(test_support::DiscFolder("pal169").c_str());
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(Kestrin_Scan(closed, 0, 0, 0, 0), 1u);
    // Opened while the first disc is still open, so the two handles must differ. Opened after the
    // close, it might be given the same value again, and the stale handle would then be live.
    KESTRIN_DISC live = Kestrin_OpenFolder(test_support::DiscFolder("pal169").c_str());
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(Kestrin_Close(closed), 1u);
    {
        SCOPED_TRACE("closed");
        ExpectRefused(closed);  // a second close among them
    }
    // Both buffers are readable memory, so code that followed such a handle might not crash but
    // act on zeros or 0xA5 bytes. The made-up address below covers a handle with no memory of ours
    // behind it.
    std::vector<unsigned char> zeroed(4096, 0);
    std::vector<unsigned char> garbage(4096, 0xA5);
    for (KESTRIN_DISC disc : {static_cast<KESTRIN_DISC>(zeroed.data()), static_cast<KESTRIN_DISC>(garbage.data()),
                              reinterpret_cast<KESTRIN_DISC>(uintptr_t{0xdeadbeef})}) {
        SCOPED_TRACE(disc);
        ExpectRefused(disc);
    }
    // The live one is untouched by all that.
    EXPECT_GT(Kestrin_GetTitleCount(live), 0u);
    // The first close returning 1 shows that the refused calls, closes among them, did not end
    // this session; the second finds the handle stale in turn.
    EXPECT_EQ(Kestrin_Close(live), 1u);
    EXPECT_EQ(Kestrin_Close(live), 0u);
}

}  // namespace
