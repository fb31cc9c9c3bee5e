// The engine's C++ interface against the C exports and ffmpeg: both doors
// see the same disc, and its extraction writes what the exports' does.
#include "interface/disc_access.h"
#include "interface/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <type_traits>

#include "disc/session.h"
#include "tests/extract/disc_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Two sessions' records, but for the addresses of their lists, which lie
// in each session's own memory.
template <class T>
bool SameBytes(T a, T b) {
    // Each record type that holds list addresses needs a branch of its own here; a type without
    // one, such as AudioTrackInfo, is compared exactly as it stands.
    if constexpr (std::is_same_v<T, TitleInfo>) {
        // The parameters are copies, so clearing the addresses leaves the caller's records, and
        // the lists they lead to, untouched.
        a.chapters = b.chapters = a.audioTracks = b.audioTracks = a.subTitles = b.subTitles = 0;
    } else if constexpr (std::is_same_v<T, ChapterInfo>) {
        a.cells = b.cells = 0;
    }
    // memcmp also sees any padding between fields, so both sides must have filled their records
    // from the same starting bytes, not merely hold equal fields.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Engine, SeesTheDiscAsTheExportsDo) {
    for (const char* profile : {"ntsc43", "multi5"}) {
        SCOPED_TRACE(profile);
        KESTRIN_REQUIRE_DISC(profile);
        const std::string folder = test_support::DiscFolder(profile);
        disc_fixture::OpenDisc exported(folder);
        ASSERT_TRUE(exported.ok());
        // The engine is handed the VIDEO_TS folder itself here, while the fixture above and the
        // other tests hand over the folder that contains it.
        std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(folder + "/VIDEO_TS");
        ASSERT_TRUE(disc);
        disc->Scan();
        EXPECT_EQ(disc->Kind(), kestrin::SourceKind::Folder);
        const uint32_t count = Kestrin_GetTitleCount(exported.handle());
        // This stops the test on a mismatch, because count bounds the title loop for both sides.
        ASSERT_EQ(disc->TitleCount(), count);
        // Titles, chapters and audio tracks are numbered from 1 in the calls, while the engine's
        // vectors index from 0: chapter 3 of a title is chapters[2].
        for (uint32_t t = 1; t <= count; ++t) {
            const kestrin::Title title = disc->TitleAt(t);
            TitleInfo info{};
            ASSERT_EQ(Kestrin_GetTitleInfo(exported.handle(), t, &info), 1u);
            ASSERT_NE(title.record, nullptr);
            EXPECT_TRUE(SameBytes(*title.record, info)) << t;
            EXPECT_EQ(title.usable(), info.flag != 0);
            // The verdict and the flag must agree both ways: a kept title is usable, and a title
            // with any other reason is not.
            EXPECT_EQ(title.verdict.reason == DiscardReason::Kept, title.usable()) << t;
            ASSERT_EQ(title.chapters.size(), Kestrin_GetTitleChaptersCount(exported.handle(), t));
            for (uint32_t c = 1; c <= title.chapters.size(); ++c) {
                ChapterInfo chapter{};
                ASSERT_EQ(Kestrin_GetTitleChaptersInfo(exported.handle(), t, c, &chapter), 1u);
                EXPECT_TRUE(SameBytes(title.chapters[c - 1], chapter)) << t << "." << c;
            }
            ASSERT_EQ(title.audio.size(), Kestrin_GetTitleAudioTracksCount(exported.handle(), t));
            for (uint32_t a = 1; a <= title.audio.size(); ++a) {
                AudioTrackInfo audio{};
                ASSERT_EQ(Kestrin_GetTitleAudioTracksInfo(exported.handle(), t, static_cast<int32_t>(a), &audio), 1u);
                EXPECT_TRUE(SameBytes(title.audio[a - 1], audio)) << t << " audio " << a;
            }
            // Chapter 0 is asked for as well, so a title of three chapters gives four rounds, 0 to
            // 3. A title that is not usable gives none, as usable() is part of the loop's
            // condition.
            for (uint32_t c = 0; c <= title.chapters.size() && title.usable(); ++c) {
                std::vector<VobLocation> located;
                VobLocation records[10] = {};
                uint32_t n = 0;
                // The two results are compared with each other, not with a success value, so a
                // place that both sides refuse also passes. n starts at 0, so if the export then
                // writes no count, the engine's list must be empty too.
                ASSERT_EQ(disc->Locate(t, c, &located),
                          Kestrin_VOBLocate(exported.handle(), t, c, &n, records));
                ASSERT_EQ(located.size(), n);
                for (uint32_t i = 0; i < n; ++i) {
                    EXPECT_STREQ(located[i].szSour, records[i].szSour);
                    EXPECT_EQ(located[i].dwPos, records[i].dwPos);
                }
                // Both arrays start as zeros, so they still compare equal when neither call writes
                // a time.
                uint8_t hms[3] = {}, exportedHms[3] = {};
                EXPECT_EQ(disc->LocateTime(t, c, hms), Kestrin_VOBLocateTime(exported.handle(), t, c, exportedHms));
                EXPECT_EQ(std::memcmp(hms, exportedHms, 3), 0);
            }
        }
        // One past the last title yields an empty answer with a null record, which a caller must
        // check before reading it.
        EXPECT_EQ(disc->TitleAt(count + 1).record, nullptr);
    }
}

TEST(Engine, ExtractsIntoThePrivateFolderWhatTheRunWrites) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string folder = test_support::DiscFolder("pal169");
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(folder);
    ASSERT_TRUE(disc);
    disc->Scan();
    const kestrin::PrivateFolder work;
    ASSERT_TRUE(work.ok()) << work.error();
    test_support::TempFolder temp;
    for (uint32_t stream = 1; stream <= disc->TitleAt(1).audio.size(); ++stream) {
        SCOPED_TRACE(stream);
        std::vector<kestrin::ExtractedStream> got;
        // The numbers 1, 2, 3 and the stream must stay the same as in the reference call below,
        // since the two files are compared byte for byte.
        ASSERT_EQ(kestrin::Extract(*disc, {1, 2, 3, {stream}}, work, &got), KESTRIN_OK);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].stream, stream);
        // For a path that ends in a slash, parent_path() drops only the slash, so "/tmp/w/" and
        // "/tmp/w/a.ac3" both give "/tmp/w".
        EXPECT_EQ(fs::path(got[0].path).parent_path(), fs::path(work.path()).parent_path());
        // extension() keeps its dot, which substr(1) takes off: ".ac3" becomes "ac3". A file
        // without an extension would make substr throw.
        EXPECT_EQ(fs::path(got[0].path).extension().string().substr(1),
                  kestrin::FactsOfCodec(disc->TitleAt(1).audio[stream - 1].codec).extension);
        // The reference extraction runs on the same session, already scanned, but writes to a
        // folder of its own, so neither result can overwrite the other.
        const disc_fixture::Extraction reference = disc_fixture::Extract(SessionOfDisc(*disc), temp.path(), 1, 2, 3, stream);
        ASSERT_EQ(reference.result, 0u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two audio
        // files.
        EXPECT_TRUE(test_support::ReadFile(got[0].path) == test_support::ReadFile(reference.path));
    }
    std::vector<kestrin::ExtractedStream> none;
    // A stream number the title does not have gets its own error code, and the result list stays
    // empty.
    EXPECT_EQ(kestrin::Extract(*disc, {1, 0, 0, {99}}, work, &none), KESTRIN_E_EXTRACT_AUDIO_RANGE);
    EXPECT_TRUE(none.empty());
}

// A C++ host learns the name the rip wrote from the engine: a name taken
// while the rip ran is no failure to it, as it is not to the command.
class PlantPastHalfWay : public kestrin::ProgressObserver {
public:
    explicit PlantPastHalfWay(std::string path) : path_(std::move(path)) {}
    void OnPercent(uint32_t percent) override {
        // Reports need not hit an exact number: 55 does nothing, 56 or the first one above it
        // plants the file, and the cleared path stops later reports from writing again.
        if (!path_.empty() && percent > 55) {
            test_support::WriteFile(path_, "other writer");
            path_.clear();
        }
    }
    // An empty path stands for "done", so the planter must be made with a path that is not empty.
    bool planted() const { return path_.empty(); }

private:
    std::string path_;
};

TEST(Engine, RipReportsTheNameWrittenWhenTheDestinationIsTakenMeanwhile) {
    KESTRIN_REQUIRE_DISC("pal169");
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc);
    disc->Scan();
    const kestrin::PrivateFolder work;
    ASSERT_TRUE(work.ok()) << work.error();
    test_support::TempFolder out;
    kestrin::RipJob job;
    job.title = 1;
    job.firstChapter = job.lastChapter = 1;
    job.stream = 1;
    job.destination = out / "col.wav";
    // The job keeps only a pointer to the planter, which therefore has to outlive the Rip call.
    // The temporary folder is new, so the destination is still free when the rip starts.
    PlantPastHalfWay planter(job.destination);
    job.observer = &planter;
    std::string written;
    EXPECT_EQ(kestrin::Rip(*disc, job, work, &written), KESTRIN_OK);
    EXPECT_TRUE(planter.planted());
    // The rip steps aside to a name with an underscore before the extension, and reports that name
    // instead of the one in the job.
    EXPECT_EQ(written, out / "col_.wav");
    EXPECT_EQ(test_support::ReadFile(job.destination), "other writer");
    // The size floor shows that the renamed file holds audio and not just a header.
    EXPECT_GT(fs::file_size(written), 100000u);
}

}  // namespace
