// Titles whose cells do not play in sector order (the cells disc): one that
// plays the same cells twice, one that plays a later VOB's cells before an
// earlier one's. A whole title, a chapter range and a chapter group take the
// cells as they play, so each rip is its plays' sources end to end: ffmpeg's
// copy of each (its decode, for LPCM), joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "extract/chapter_group.h"
#include "extract/frame_alignment.h"
#include "extract/stream_set.h"
#include "vob/locate.h"
#include "vob/vob_files.h"
#include "extract/packets.h"
#include "tests/extract/disc_fixture.h"
#include "tests/support/test_support.h"

namespace {

using disc_fixture::Extract;
using disc_fixture::Extraction;
using disc_fixture::Manifest;
using disc_fixture::OpenDisc;
using nlohmann::json;

// The audio of a file comparable with the oracle: a copy's bytes, LPCM's samples.
std::string AudioOf(const std::string& path, const std::string& codec) {
    const std::string bytes = test_support::ReadFile(path);
    return codec == "lpcm" ? disc_fixture::WaveData(bytes) : bytes;
}

// ffmpeg's audio of one stream of each source, cached by source and stream.
class Oracle {
public:
    explicit Oracle(const std::string& scratch) : scratch_(scratch) {}
    const std::string& Of(const std::string& source, const json& audio) {
        const std::string map = audio["source_stream"], codec = audio["codec"];
        std::string& audioOf = cache_[source + " " + map];
        if (audioOf.empty()) {
            const std::string out = scratch_ + "/oracle." + (codec == "lpcm" ? "raw" : codec);
            audioOf = codec == "lpcm" ? disc_fixture::FfmpegDecode(source, map, "s16le", out)
                                      : disc_fixture::FfmpegCopy(source, map, codec, out);
        }
        return audioOf;
    }

private:
    std::string scratch_;
    std::map<std::string, std::string> cache_;
};

class PlayedCells : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRIN_REQUIRE_DISC("cells");
        manifest = Manifest("cells");
        disc = std::make_unique<OpenDisc>(folder);
        ASSERT_TRUE(disc->ok());
    }
    const std::string folder = test_support::DiscFolder("cells");
    json manifest;
    std::unique_ptr<OpenDisc> disc;
    test_support::TempFolder temp;
    Oracle oracle{temp.path()};
};

struct Selection {
    uint32_t first, last;  // chapters; 0, 0: the whole title
    const char* name;
};

TEST_F(PlayedCells, TitlesAndRangesPlayTheirCellsInOrderThroughTheExportAndInOnePass) {

    for (const json& title : manifest["titles"]) {
        const uint32_t number = title["title"];
        const json& plays = title["plays"];
        ASSERT_EQ(plays.size(), 2u);
        ASSERT_EQ(title["chapters"].size(), 2u);
        for (const Selection& selection : {Selection{0, 0, "whole"}, Selection{1, 2, "chapters 1-2"},
                                           Selection{2, 2, "chapter 2"}, Selection{1, 1, "chapter 1"}}) {
            const size_t from = selection.first == 0 ? 0 : selection.first - 1;
            const size_t to = selection.first == 0 ? plays.size() : selection.last;
            std::vector<uint32_t> streams;
            std::vector<std::array<char, kVobNameSize>> names(title["audio"].size());
            std::vector<char*> paths;
            std::vector<std::string> expected;
            for (size_t i = 0; i < title["audio"].size(); ++i) {
                const json& audio = title["audio"][i];
                const std::string codec = audio["codec"];
                SCOPED_TRACE("title " + std::to_string(number) + " " + selection.name + " " + codec);
                std::string joined;
                for (size_t play = from; play < to; ++play)
                    joined += oracle.Of(folder + "/" + plays[play].get<std::string>(), audio);
                ASSERT_GT(joined.size(), 100000u);
                const Extraction got =
                    Extract(disc->session(), temp.path(), number, selection.first, selection.last,
                            static_cast<uint32_t>(i + 1));
                ASSERT_EQ(got.result, 0u);
                const std::string ours = AudioOf(got.path, codec);
                EXPECT_EQ(ours.size(), joined.size());
                EXPECT_TRUE(ours == joined) << "the rip is not its plays end to end";
                expected.push_back(joined);

                streams.push_back(static_cast<uint32_t>(i + 1));
                const std::string name = temp / ("pass" + std::to_string(i) + ".tmp");
                names[i].fill('\0');
                std::memcpy(names[i].data(), name.c_str(), name.size());
                paths.push_back(names[i].data());
            }
            // Every stream in one pass gives what each gives alone.
            std::vector<uint32_t> results;
            ASSERT_EQ(ExtractStreams(disc->session(), number, selection.first, selection.last, streams, paths, nullptr,
                                     &results),
                      0u);
            for (size_t i = 0; i < streams.size(); ++i) {
                SCOPED_TRACE("one pass: title " + std::to_string(number) + " " + selection.name + " stream " +
                             std::to_string(i + 1));
                EXPECT_EQ(results[i], 0u);
                EXPECT_TRUE(AudioOf(paths[i], title["audio"][i]["codec"]) == expected[i]);
            }
        }
    }
}

TEST_F(PlayedCells, ChapterGroupFilesAreTheirPlaysAndCutWhereTheFilesJoin) {

    for (const json& title : manifest["titles"]) {
        const uint32_t number = title["title"];
        for (size_t i = 0; i < title["audio"].size(); ++i) {
            const json& audio = title["audio"][i];
            const std::string codec = audio["codec"];
            SCOPED_TRACE("title " + std::to_string(number) + " " + codec);
            test_support::TempFolder job;
            std::vector<ChapterIntermediate> group;
            ASSERT_EQ(ExtractChapterGroup(disc->session(), {number, 1, 2, static_cast<uint32_t>(i + 1), job.path()},
                                          &group, nullptr),
                      0u);
            ASSERT_EQ(group.size(), 2u);
            for (size_t c = 0; c < group.size(); ++c) {
                const std::string play = folder + "/" + title["plays"][c].get<std::string>();
                EXPECT_TRUE(AudioOf(group[c].path, codec) == oracle.Of(play, audio)) << "chapter " << c + 1;
                EXPECT_FALSE(group[c].timeFromRecords);
                EXPECT_EQ(group[c].endTicks, -1);
            }
            // The second chapter begins where the first file ends: 21.6 s of
            // audio, to the sample for LPCM and to the frame for the others.
            EXPECT_EQ(group[0].cutTicks, 0);
            const int64_t firstFile =
                codec == "lpcm"
                    ? static_cast<int64_t>(AudioOf(group[0].path, codec).size() / 4 * 90000 / 48000)
                    : static_cast<int64_t>(FramedFileTicks(codec == "ac3"   ? kClassAc3
                                                           : codec == "dts" ? kClassDts
                                                                            : kClassMpegAudio,
                                                           group[0].path.c_str()));
            EXPECT_EQ(group[1].cutTicks, firstFile);
            EXPECT_NEAR(static_cast<double>(group[1].cutTicks), 21.6 * 90000, 3240);
        }
    }
}

// A title without one span of sectors is looked up from where it starts to
// the furthest sector it plays; its records end where its last cell does.
TEST_F(PlayedCells, TheLookUpRunsFromTheTitlesStartToTheFurthestSectorItPlays) {
    for (const json& title : manifest["titles"]) {
        const uint32_t number = title["title"];
        SCOPED_TRACE("title " + std::to_string(number));
        const json& chapters = title["chapters"];
        int64_t furthest = 0;
        for (const json& chapter : chapters) furthest = std::max<int64_t>(furthest, chapter["last_sector"].get<int64_t>() + 1);
        std::vector<VobLocation> found;
        ASSERT_EQ(LocateChapter(disc->session(), number, 0, &found), 0u);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].dwPos, chapters[0]["first_sector"].get<int64_t>() * kSectorSize);
        EXPECT_EQ(found[1].dwPos, furthest * kSectorSize);
        TitleInfo info{};
        ASSERT_EQ(Kestrin_GetTitleInfo(disc->handle(), number, &info), 1u);
        EXPECT_EQ(info.titleLbaEnd, chapters.back()["last_sector"].get<uint32_t>() + 1);
    }
}

}  // namespace
