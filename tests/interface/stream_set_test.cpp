// One pass over a range for several streams: each stream's intermediate is
// byte for byte what its own extraction writes, on every sample disc, across
// VOB parts and from an image; a stop in the middle leaves nothing; and the
// VOB bytes read do not grow with the number of streams.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interface/disc_access.h"
#include "interface/engine.h"
#include "disc/session.h"
#include "tests/extract/disc_fixture.h"
#include "tests/support/read_count.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Both strings must be non-null: the code tests image[0] to tell a folder case from an image case,
// so "no image" is "" and not a null pointer.
struct PassCase {
    const char* profile;
    const char* image;  // inside the disc folder; empty: the folder itself
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages in place of a
// dump of the struct's bytes, giving "split3/disc.iso" for an image and "pal169" for a folder.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.profile << (c.image[0] ? "/" : "") << c.image; }

class StreamPass : public ::testing::TestWithParam<PassCase> {};

// Stream numbers count from 1, so three audio streams give {1, 2, 3}. The ascending order matters:
// the comparison expects stream a at got[a - 1].
std::vector<uint32_t> AllStreams(const kestrin::Title& title) {
    std::vector<uint32_t> streams;
    for (uint32_t a = 1; a <= title.audio.size(); ++a) streams.push_back(a);
    return streams;
}

// The chapter selections a title is tried with: the whole title, its first
// and its second chapter alone, and a range inside it.
std::vector<std::pair<uint32_t, uint32_t>> Selections(const kestrin::Title& title) {
    // {0, 0} asks for the whole title. One chapter adds {1, 1}, two add {2, 2}, and five add {2,
    // 5}; with only two chapters {2, n} would repeat {2, 2}, hence the limit of three.
    const uint32_t n = static_cast<uint32_t>(title.chapters.size());
    std::vector<std::pair<uint32_t, uint32_t>> selections{{0, 0}};
    if (n >= 1) selections.push_back({1, 1});
    if (n >= 2) selections.push_back({2, 2});
    if (n >= 3) selections.push_back({2, n});
    return selections;
}

// Runs one pass for all streams of each title and selection, then extracts every stream again by
// itself through the same open disc and compares the two files' extensions and bytes.
TEST_P(StreamPass, EachStreamGetsTheBytesOfItsOwnExtraction) {
    const PassCase c = GetParam();
    KESTRIN_REQUIRE_DISC(c.profile);
    const std::string folder = test_support::DiscFolder(c.profile);
    const std::string root = c.image[0] ? folder + "/" + c.image : folder;
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(root);
    ASSERT_TRUE(disc) << root;
    disc->Scan();
    test_support::TempFolder temp;
    int compared = 0;
    for (uint32_t t = 1; t <= disc->TitleCount(); ++t) {
        const kestrin::Title title = disc->TitleAt(t);
        if (!title.usable() || title.audio.empty()) continue;
        for (const auto& [first, last] : Selections(title)) {
            SCOPED_TRACE("title " + std::to_string(t) + " chapters " + std::to_string(first) + "-" + std::to_string(last));
            const kestrin::PrivateFolder work;
            ASSERT_TRUE(work.ok()) << work.error();
            std::vector<kestrin::ExtractedStream> got;
            const uint32_t result = kestrin::Extract(*disc, {t, first, last, AllStreams(title)}, work, &got);
            for (uint32_t a = 1; a <= title.audio.size(); ++a) {
                SCOPED_TRACE("audio " + std::to_string(a));
                const disc_fixture::Extraction alone =
                    disc_fixture::Extract(SessionOfDisc(*disc), temp.path(), t, first, last, a);
                if (alone.result != KESTRIN_OK) {
                    // The pass fails where the first stream's own extraction fails.
                    EXPECT_LT(got.size(), a);
                    // Only the first missing stream explains the pass's result. If streams 1 and 2
                    // were written and 3 fails alone, got.size() is 2 and the codes are compared
                    // at a = 3; a failure of stream 4 is only checked for being absent from got.
                    if (got.size() + 1 == a) EXPECT_EQ(result, alone.result);
                    continue;
                }
                // Must be an ASSERT, because the lines below index got[a - 1].
                ASSERT_GE(got.size(), a);
                EXPECT_EQ(got[a - 1].stream, a);
                EXPECT_EQ(fs::path(got[a - 1].path).extension(), fs::path(alone.path).extension());
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both
                // files.
                EXPECT_TRUE(test_support::ReadFile(got[a - 1].path) == test_support::ReadFile(alone.path))
                    << "the bytes differ";
                ++compared;
            }
        }
    }
    // Without this, a disc whose titles were all skipped, or whose extractions all failed alike,
    // would pass.
    EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Discs, StreamPass,
                         ::testing::Values(PassCase{"pal169", ""}, PassCase{"ntsc43", ""}, PassCase{"split3", ""},
                                           PassCase{"lpcm96", ""}, PassCase{"multi5", ""}, PassCase{"shortchap", ""},
                                           PassCase{"tonepal", ""}, PassCase{"tonentsc", ""},
                                           PassCase{"split3", "disc.iso"}, PassCase{"multi5", "disc.iso"}),
                         [](const auto& info) {
                             // Test names must be unique and can't hold the dot of "disc.iso", so
                             // the image cases become "split3Image" beside "split3".
                             return std::string(info.param.profile) + (info.param.image[0] ? "Image" : "");
                         });

// The disc's title with the most audio streams.
uint32_t RichestTitle(const kestrin::Disc& disc) {
    // The strict comparison keeps the first title on a tie: counts 2, 5, 5 give title 2. The
    // result is 0 when no usable title has audio.
    uint32_t best = 0;
    size_t most = 0;
    for (uint32_t t = 1; t <= disc.TitleCount(); ++t) {
        const kestrin::Title title = disc.TitleAt(t);
        if (title.usable() && title.audio.size() > most) most = title.audio.size(), best = t;
    }
    return best;
}

// Borrowed from the stop test's unique_ptr. It has to be set before the extraction starts, since
// OnPercent dereferences it unchecked.
kestrin::Disc* g_stopping = nullptr;
std::atomic<bool> g_stopSent{false};

struct StopHalfway final : kestrin::ProgressObserver {
    void OnPercent(uint32_t percent) override {
        // The percentage is tested first so that early reports don't use up the flag. For 49, 50,
        // 51 the exchange first runs at 50, which sends the stop; 51 finds the flag set and does
        // nothing.
        if (percent >= 50 && !g_stopSent.exchange(true)) g_stopping->Stop();
    }
};

// Stops a pass over several streams from inside its own progress callback. The last loop looks for
// leftovers by name: rfind with position 0 returns 0 only if the name begins with the prefix, such
// as "t3-a" for title 3.
TEST(StreamPassStop, AStopInTheMiddleLeavesNoFile) {
    KESTRIN_REQUIRE_DISC("multi5");
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(test_support::DiscFolder("multi5"));
    ASSERT_TRUE(disc);
    disc->Scan();
    const uint32_t t = RichestTitle(*disc);
    ASSERT_GE(disc->TitleAt(t).audio.size(), 2u);
    const kestrin::PrivateFolder work;
    ASSERT_TRUE(work.ok());
    g_stopping = disc.get();
    g_stopSent = false;
    std::vector<kestrin::ExtractedStream> got;
    StopHalfway observer;
    kestrin::ExtractionJob job{t, 0, 0, AllStreams(disc->TitleAt(t))};
    job.observer = &observer;
    const uint32_t result = kestrin::Extract(*disc, job, work, &got);
    // Shows that progress did reach 50 percent, so the stopped result below has its cause in the
    // observer.
    EXPECT_TRUE(g_stopSent.load());
    EXPECT_EQ(result, KESTRIN_E_STOPPED);
    EXPECT_TRUE(got.empty());
    // Only the folder's own mark of its owner stays.
    for (const auto& entry : fs::directory_iterator(fs::path(work.path()).parent_path()))
        EXPECT_NE(entry.path().filename().string().rfind("t" + std::to_string(t) + "-a", 0), 0u) << entry.path();
}

using test_support::BytesReadSoFar;

TEST(StreamPassReads, EachVobSectorIsReadOnceForAllStreams) {
    KESTRIN_REQUIRE_DISC("multi5");
    if (BytesReadSoFar() < 0) GTEST_SKIP() << "no read counts here";
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(test_support::DiscFolder("multi5"));
    ASSERT_TRUE(disc);
    disc->Scan();
    const uint32_t t = RichestTitle(*disc);
    const kestrin::Title title = disc->TitleAt(t);
    // With five or more streams, a separate read for each would show as about five times the
    // bytes, far beyond the limits below.
    ASSERT_GE(title.audio.size(), 5u);
    const long long titleBytes =
        (static_cast<long long>(title.record->titleLbaEnd) - title.record->titleLbaStart) * 2048;

    // The difference is taken around Extract alone; the folder is made before the first count.
    const auto readBy = [&](std::vector<uint32_t> streams) {
        const kestrin::PrivateFolder work;
        std::vector<kestrin::ExtractedStream> got;
        const long long before = BytesReadSoFar();
        EXPECT_EQ(kestrin::Extract(*disc, {t, 0, 0, streams}, work, &got), KESTRIN_OK);
        return BytesReadSoFar() - before;
    };
    const long long one = readBy({1});
    const long long all = readBy(AllStreams(title));
    // Also proves that the counter sees the VOB reads: if it stood still, both upper limits would
    // hold with zeros.
    EXPECT_GE(one, titleBytes);
    // Each stream's tail may look a few sectors past the range, no more.
    EXPECT_LE(all, one + static_cast<long long>(title.audio.size()) * 64 * 2048) << "one " << one << " all " << all;
    // For short titles this is the tighter limit. Five streams are allowed 5 * 64 * 2048 = 655360
    // extra bytes above, which is more than 5 percent whenever one stream reads under 13107200
    // bytes.
    EXPECT_LE(static_cast<double>(all), 1.05 * static_cast<double>(one)) << "one " << one << " all " << all;
}

}  // namespace
