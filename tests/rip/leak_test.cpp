// One process that opens, scans, queries, looks up and closes a disc a
// thousand times and rips a hundred times: its open descriptors and its
// resident memory must not grow with the count.
#include <dirent.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "disc/session.h"
#include "disc/records.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The count takes in "." and ".." and the descriptor opendir itself holds. These are the same on
// each call, so two counts can be compared, but one alone is too high.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// The second field of statm is the resident size in pages. With pages of 4096 bytes, 1000 pages
// give 1000 * 4 = 4000 KiB. A file that can't be read or parsed gives 0.
long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;  // the sanitizers hold freed memory back on purpose
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// A failed ASSERT only leaves this function, not the test that calls it, which is why the loops
// below also ask HasFailure(). The queries' results are ignored: only what they leave behind
// matters here.
void OpenScanQueryLocateClose(const std::string& folder) {
    KESTRIN_DISC disc = Kestrin_OpenFolder(folder.c_str());
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
    const uint32_t titles = Kestrin_GetTitleCount(disc);
    for (uint32_t t = 1; t <= titles; ++t) {
        TitleInfo info;
        Kestrin_GetTitleInfo(disc, t, &info);
        AudioTrackInfo audio;
        for (uint32_t a = 1; a <= Kestrin_GetTitleAudioTracksCount(disc, t); ++a)
            Kestrin_GetTitleAudioTracksInfo(disc, t, static_cast<int32_t>(a), &audio);
        uint32_t count = 0;
        VobLocation records[10];
        Kestrin_VOBLocate(disc, t, 0, &count, records);
        uint8_t hms[3];
        Kestrin_VOBLocateTime(disc, t, 1, hms);
    }
    EXPECT_EQ(Kestrin_Close(disc), 1u);
}

TEST(Leaks, DescriptorsAndMemoryStayFlat) {
    const std::string profile = "ntsc43";
    KESTRIN_REQUIRE_DISC(profile);
    const std::string folder = test_support::DiscFolder(profile);
    test_support::TempFolder out;

    // Warm up: whatever the libraries set up once is not a leak.
    for (int i = 0; i < 50; ++i) OpenScanQueryLocateClose(folder);
    const int descriptors = OpenDescriptors();
    const long resident = ResidentKiB();
    for (int i = 0; i < 1000 && !HasFailure(); ++i) OpenScanQueryLocateClose(folder);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // Descriptors must match exactly, but memory gets some slack, as an allocator may keep pages.
    // Over 1000 cycles 4096 KiB still catches a steady loss of about 4 KiB a cycle.
    if (kMemoryIsMeasurable) EXPECT_LT(ResidentKiB() - resident, 4096) << "KiB grown over 1000 cycles";

    KESTRIN_DISC disc = Kestrin_OpenFolder(folder.c_str());
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
    // A short range, so that a hundred rips take moments.
    ChapterInfo& chapter = FromAddr32<ChapterInfo>(SessionOf(disc)->Title(1)->chapters)[0];
    // The reference points into the session's own records, so this shortens chapter 1 for the rips
    // below. It has to follow the scan, which makes those records. 200 sectors of 2048 bytes are
    // 400 KiB.
    chapter.titleLbaEnd = chapter.titleLbaStart + 200;
    const std::string dest = out / "r.wav";
    // The file is removed after each rip, as a rip that finds its name taken writes beside it and
    // the folder would fill up.
    auto rip = [&] {
        ASSERT_EQ(Kestrin_VobToAudio(disc, 1, 1, 1, 1, dest.c_str(), nullptr, nullptr, 0), KESTRIN_OK);
        fs::remove(dest);
    };
    // The first rip loads the converter and FFmpeg, which stay in memory, so the rips need a
    // baseline of their own.
    for (int i = 0; i < 10; ++i) rip();
    const int ripDescriptors = OpenDescriptors();
    const long ripResident = ResidentKiB();
    for (int i = 0; i < 100 && !HasFailure(); ++i) rip();
    EXPECT_EQ(OpenDescriptors(), ripDescriptors);
    if (kMemoryIsMeasurable) EXPECT_LT(ResidentKiB() - ripResident, 4096) << "KiB grown over 100 rips";
    std::printf("leaks: %d descriptors, %ld KiB resident after the cycles, %ld KiB after the rips\n", descriptors,
                resident, ResidentKiB());
    Kestrin_Close(disc);
}

}  // namespace
