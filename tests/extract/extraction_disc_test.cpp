// Byte-exact extraction on the sample discs: every audio stream of every
// kept title against ffmpeg's copy (or decode, for LPCM) of the program
// stream the title was authored from, across VOB parts, and chapter by
// chapter against the whole title.
#include <gtest/gtest.h>

#include "tests/extract/disc_fixture.h"
#include "tests/support/test_support.h"

namespace {

using disc_fixture::Extract;
using disc_fixture::Extraction;
using disc_fixture::Manifest;
using disc_fixture::OpenDisc;
using nlohmann::json;

// The codec's intermediate extension, which is also ffmpeg's muxer name.
std::string ExtensionOf(const std::string& codec) { return codec == "lpcm" ? "wav" : codec; }

std::string RawFormat(const json& audio) { return audio.value("bits", 16) == 16 ? "s16le" : "s32le"; }

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

class ExtractDisc : public ::testing::TestWithParam<std::string> {};

TEST_P(ExtractDisc, EveryStreamOfEveryTitleMatchesTheSource) {
    const std::string profile = GetParam();
    KESTRIN_REQUIRE_DISC(profile);
    const std::string folder = test_support::DiscFolder(profile);
    const json manifest = Manifest(profile);
    OpenDisc disc(folder);
    ASSERT_TRUE(disc.ok());
    test_support::TempFolder temp;

    int compared = 0;
    for (const json& title : manifest["titles"]) {
        if (title["discard"].get<bool>()) continue;
        const uint32_t number = title["title"];
        const std::string source = folder + "/" + title["source"].get<std::string>();
        ASSERT_EQ(Kestrin_GetTitleAudioTracksCount(disc.handle(), number), title["audio"].size());
        for (size_t i = 0; i < title["audio"].size(); ++i) {
            const json& audio = title["audio"][i];
            const std::string codec = audio["codec"];
            SCOPED_TRACE(profile + " title " + std::to_string(number) + " audio " + std::to_string(i + 1) + " " + codec);
            AudioTrackInfo track{};
            ASSERT_EQ(Kestrin_GetTitleAudioTracksInfo(disc.handle(), number, static_cast<int32_t>(i + 1), &track), 1u);
            // The scan names the stream by its own id, MPEG audio included.
            uint32_t id = std::stoul(audio["stream_id"].get<std::string>(), nullptr, 16);
            EXPECT_EQ(track.dwSubID, codec == "mp2" ? (0xC0 | id) : id);

            Extraction got = Extract(disc.session(), temp.path(), number, 0, 0, static_cast<uint32_t>(i + 1));
            ASSERT_EQ(got.result, 0u);
            ASSERT_EQ(got.path, temp / ("zTarnVob." + ExtensionOf(codec)));
            const std::string ours = test_support::ReadFile(got.path);
            const std::string map = audio["source_stream"];
            if (codec == "lpcm") {
                // The stream's own format, whatever the IFO says.
                EXPECT_EQ(Le32(ours, 24), audio["sample_rate"].get<uint32_t>());
                EXPECT_EQ(static_cast<uint8_t>(ours[22]), audio["channels"].get<int>());
                const int bits = audio["bits"];
                EXPECT_EQ(static_cast<uint8_t>(ours[34]), bits == 16 ? 16 : 24);
                if (bits > 16) {
                    EXPECT_EQ(static_cast<uint8_t>(ours[38]), bits);
                }
                EXPECT_EQ(Le32(ours, 4), ours.size() - 8);
                std::string expected = disc_fixture::FfmpegDecode(source, map, RawFormat(audio), temp / "oracle.raw");
                std::string decoded = disc_fixture::FfmpegDecode(got.path, "0:a:0", RawFormat(audio), temp / "ours.raw");
                EXPECT_GT(expected.size(), 100000u);
                EXPECT_EQ(decoded.size(), expected.size());
                EXPECT_TRUE(decoded == expected) << "samples differ";
            } else {
                std::string expected = disc_fixture::FfmpegCopy(source, map, codec, temp / ("oracle." + codec));
                EXPECT_GT(expected.size(), 10000u);
                EXPECT_EQ(ours.size(), expected.size());
                EXPECT_TRUE(ours == expected) << "streams differ";
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// The audio of a chapter rip, comparable across rips: the whole file, or
// for LPCM its samples.
std::string AudioOf(const Extraction& e, const std::string& codec) {
    std::string bytes = test_support::ReadFile(e.path);
    return codec == "lpcm" ? disc_fixture::WaveData(bytes) : bytes;
}

TEST_P(ExtractDisc, ChaptersOneByOneAddUpToTheTitle) {
    const std::string profile = GetParam();
    KESTRIN_REQUIRE_DISC(profile);
    const std::string folder = test_support::DiscFolder(profile);
    const json manifest = Manifest(profile);
    OpenDisc disc(folder);
    ASSERT_TRUE(disc.ok());
    test_support::TempFolder temp;

    for (const json& title : manifest["titles"]) {
        const size_t chapters = title["chapters"].size();
        if (title["discard"].get<bool>() || chapters < 2) continue;
        const uint32_t number = title["title"];
        for (size_t i = 0; i < title["audio"].size(); ++i) {
            const json& audio = title["audio"][i];
            const std::string codec = audio["codec"];
            // 20- and 24-bit LPCM blocks, and the frames of the other
            // codecs, straddle the chapter cuts on these discs.
            SCOPED_TRACE(profile + " title " + std::to_string(number) + " audio " + std::to_string(i + 1) + " " + codec);
            const uint32_t track = static_cast<uint32_t>(i + 1);
            const std::string whole = AudioOf(Extract(disc.session(), temp.path(), number, 0, 0, track), codec);

            std::string joined;
            for (uint32_t c = 1; c <= chapters; ++c) {
                test_support::TraceLog log;
                Extraction part = Extract(disc.session(), temp.path(), number, c, c, track);
                ASSERT_EQ(part.result, 0u) << "chapter " << c;
                const json& chapter = title["chapters"][c - 1];
                EXPECT_EQ(log.LinesStartingWith("chapter.......start="),
                          std::vector<std::string>{"chapter.......start=" + std::to_string(chapter["first_sector"].get<int>()) +
                                                   ". end=" + std::to_string(chapter["last_sector"].get<int>())});
                // Each chapter of a framed codec is whole frames, from a sync
                // word on.
                if (codec != "lpcm") {
                    EXPECT_EQ(disc_fixture::FrameProblems(part.path), "") << "chapter " << c;
                }
                joined += AudioOf(part, codec);
            }
            EXPECT_EQ(joined.size(), whole.size());
            EXPECT_TRUE(joined == whole) << "chapters do not add up to the title";

            // A range of chapters is the same as its chapters.
            Extraction range = Extract(disc.session(), temp.path(), number, 1, static_cast<uint32_t>(chapters), track);
            ASSERT_EQ(range.result, 0u);
            EXPECT_TRUE(AudioOf(range, codec) == whole);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ExtractDisc, ::testing::Values("pal169", "ntsc43", "split3", "lpcm96"));

}  // namespace
