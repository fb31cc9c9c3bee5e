// Chapter cuts on a copy of pal169 whose navigation packs lie: times
// zeroed, shifted by 3 s, running backward, or random. The cuts check each
// pack's time against the cells' lengths and the audio beside it, so every
// chapter file stays within a frame of the intact disc's, and the group
// says which chapters the records cut instead.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "extract/chapter_group.h"
#include "extract/packets.h"
#include "extract/presentation_times.h"
#include "tests/extract/disc_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using disc_fixture::OpenDisc;

enum class Lie { Zero, Shift, Backward, Random };

// Copies the profile's VIDEO_TS into root with the presentation times of
// every navigation pack of the title set's VOB changed as lie says.
void WriteLyingCopy(const std::string& profile, const std::string& root, Lie lie) {
    const fs::path from = fs::path(test_support::DiscFolder(profile)) / "VIDEO_TS";
    fs::create_directories(fs::path(root) / "VIDEO_TS");
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy_file(entry.path(), fs::path(root) / "VIDEO_TS" / entry.path().filename());
    const std::string vob = root + "/VIDEO_TS/VTS_01_1.VOB";
    std::string bytes = test_support::ReadFile(vob);
    std::mt19937 random(7);
    uint32_t count = 0;
    for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) {
        auto* s = reinterpret_cast<uint8_t*>(bytes.data() + at);
        const std::optional<VobuTimes> times = ReadVobuTimes(s);
        if (!times) continue;
        const auto put = [](uint8_t* p, uint64_t v) {
            for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        };
        uint64_t start = times->start, end = times->end;
        switch (lie) {
            case Lie::Zero: start = end = 0; break;
            case Lie::Shift: start += 270000, end += 270000; break;
            case Lie::Backward: start = end = 5000000 - 40000 * count; break;
            case Lie::Random: start = random() % 2000000, end = start + 45000; break;
        }
        put(s + 45 + 12, start);
        put(s + 45 + 16, end);
        ++count;
    }
    ASSERT_GT(count, 50u);
    std::ofstream(vob, std::ios::binary | std::ios::trunc) << bytes;
}

// A chapter file's audio bytes: the whole file, or for LPCM its samples.
std::string AudioOf(const std::string& path, bool lpcm) {
    const std::string bytes = test_support::ReadFile(path);
    return lpcm ? disc_fixture::WaveData(bytes) : bytes;
}

TEST(NavigationChecks, LyingPacksMoveNoCutByMoreThanAFrameAndAreSaid) {
    KESTRIN_REQUIRE_DISC("pal169");
    OpenDisc intact(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(intact.ok());
    // AC-3 448 kbit/s frames of 1792 bytes; LPCM 16-bit stereo, where the
    // records' 4 ms rounding is the most a cut may move.
    const struct {
        uint32_t track;
        bool lpcm;
        size_t frameBytes;
    } streams[] = {{1, false, 1792}, {3, true, 48 * 4 * 5}};
    for (const Lie lie : {Lie::Zero, Lie::Shift, Lie::Backward, Lie::Random}) {
        SCOPED_TRACE("lie " + std::to_string(static_cast<int>(lie)));
        test_support::TempFolder copy;
        WriteLyingCopy("pal169", copy.path(), lie);
        OpenDisc lying(copy.path());
        ASSERT_TRUE(lying.ok());
        for (const auto& stream : streams) {
            SCOPED_TRACE("audio " + std::to_string(stream.track));
            test_support::TempFolder a, b;
            std::vector<ChapterIntermediate> good, bad;
            ASSERT_EQ(ExtractChapterGroup(intact.session(), {1, 1, 3, stream.track, a.path()}, &good, nullptr), 0u);
            ASSERT_EQ(ExtractChapterGroup(lying.session(), {1, 1, 3, stream.track, b.path()}, &bad, nullptr), 0u);
            ASSERT_EQ(bad.size(), 3u);
            std::string joinedGood, joinedBad;
            bool said = false;
            for (size_t c = 0; c < 3; ++c) {
                const std::string own = AudioOf(good[c].path, stream.lpcm), got = AudioOf(bad[c].path, stream.lpcm);
                EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(own.size()),
                            static_cast<double>(stream.frameBytes))
                    << "chapter " << c + 1;
                EXPECT_FALSE(good[c].timeFromRecords);
                said = said || bad[c].timeFromRecords;
                joinedGood += own;
                joinedBad += got;
            }
            EXPECT_TRUE(said) << "the lie goes unsaid";
            EXPECT_TRUE(joinedBad == joinedGood) << "the chapters still make the whole title";

            // A chapter range through the exports' extraction, cut by the
            // same checked times.
            for (const auto& [first, last] : {std::pair<uint32_t, uint32_t>{3, 3}, {2, 3}}) {
                const disc_fixture::Extraction own =
                    disc_fixture::Extract(intact.session(), a.path(), 1, first, last, stream.track);
                const disc_fixture::Extraction got =
                    disc_fixture::Extract(lying.session(), b.path(), 1, first, last, stream.track);
                ASSERT_EQ(got.result, 0u);
                EXPECT_NEAR(static_cast<double>(AudioOf(got.path, stream.lpcm).size()),
                            static_cast<double>(AudioOf(own.path, stream.lpcm).size()),
                            static_cast<double>(stream.frameBytes))
                    << "chapters " << first << "-" << last;
            }
        }
    }
}

}  // namespace
