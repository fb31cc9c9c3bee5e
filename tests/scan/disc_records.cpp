/*
 * Turns a disc handle into plain vectors by walking the exported queries title by title. A query
 * that fails is recorded as a test failure and the walk goes on. Nothing here closes the handle,
 * so that stays with the caller.
 */
#include "tests/scan/disc_records.h"

#include <gtest/gtest.h>

KESTRIN_DISC OpenAndScan(const std::string& folder) {
    KESTRIN_DISC disc = Kestrin_OpenFolder(folder.c_str());
    if (disc) {
        // A failed scan still returns the open handle; null means only that the open failed.
        EXPECT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
    }
    return disc;
}

// The last field counts steps of 4 ms: 1 min 2 s with 5 steps gives 62020.
uint32_t Milliseconds(PackedTime t) {
    return t.hours * 3600000u + t.minutes * 60000u + t.seconds * 1000u + t.milliseconds4 * 4u;
}

std::vector<HostTitle> ReadRecords(KESTRIN_DISC disc) {
    std::vector<HostTitle> titles(Kestrin_GetTitleCount(disc));
    for (uint32_t t = 1; t <= titles.size(); ++t) {
        HostTitle& title = titles[t - 1];
        EXPECT_EQ(Kestrin_GetTitleInfo(disc, t, &title.info), 1u);
        // Queries number from 1; a count of zero leaves the list empty.
        for (int32_t c = 1; c <= title.info.iChapterCount; ++c) {
            ChapterInfo chapter{};
            EXPECT_EQ(Kestrin_GetTitleChaptersInfo(disc, t, static_cast<uint32_t>(c), &chapter), 1u);
            title.chapters.push_back(chapter);
            // Zero-extended, as a host on a 32-bit view of memory reads it.
            const CellInfo* cells = KESTRIN_ADDR_TO_PTR(const CellInfo, chapter.cells);
            // Pushed once per chapter, so cells[i] belongs to chapters[i].
            title.cells.emplace_back(cells, cells + chapter.cellCount);
        }
        for (int32_t a = 1; a <= title.info.iAudioCount; ++a) {
            AudioTrackInfo track{};
            EXPECT_EQ(Kestrin_GetTitleAudioTracksInfo(disc, t, a, &track), 1u);
            title.audio.push_back(track);
        }
        for (int32_t s = 1; s <= title.info.iSubTitleCount; ++s) {
            SubtitleInfo subtitle{};
            EXPECT_EQ(Kestrin_GetTitleSubtitlesInfo(disc, t, static_cast<uint32_t>(s), &subtitle), 1u);
            title.subtitles.push_back(subtitle);
        }
    }
    return titles;
}
