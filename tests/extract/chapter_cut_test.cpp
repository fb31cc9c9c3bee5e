// Chapter cuts on the tone discs. Every chapter of their titles carries its
// own tone and every chapter point sits on a GOP start, where it was
// authored. A stream copy's chapter starts at the frame the rule gives on
// the stream's own time stamps (stream_frames.h), its cut time is the
// chapter's time plus the lead the muxer gave the stream, and an LPCM
// chapter starts at its sample; the tones show that each chapter's audio is
// the stream's own, and joined, the chapters still make the whole title.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "extract/chapter_group.h"
#include "extract/packets.h"
#include "extract/presentation_times.h"
#include "tests/extract/disc_fixture.h"
#include "tests/support/read_count.h"
#include "tests/support/stream_frames.h"
#include "tests/support/test_support.h"
#include "tests/support/tone_signal.h"

namespace {

using disc_fixture::Extract;
using disc_fixture::Extraction;
using disc_fixture::Manifest;
using disc_fixture::OpenDisc;
using nlohmann::json;
using stream_frames::TitleStream;
using tone_signal::kRate;
using tone_signal::ToneChange;

// Mono samples of a file's audio at 48 kHz, as ffmpeg decodes it.
std::vector<int16_t> Decode(const std::string& path, const std::string& scratch) {
    const std::string raw = disc_fixture::FfmpegDecode(path, "0:a:0 -ac 1 -ar 48000", "s16le", scratch);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// The audio of a rip, comparable across rips: the whole file, or for LPCM
// its samples.
std::string AudioOf(const std::string& path, const std::string& codec) {
    std::string bytes = test_support::ReadFile(path);
    return codec == "lpcm" ? disc_fixture::WaveData(bytes) : bytes;
}

struct ToneTitle {
    const char* profile;
    uint32_t title;
    const char* how;          // how it was muxed
    const char* image = "";   // the disc's image to read instead of its folder
};

// What ctest shows of a case besides its name.
void PrintTo(const ToneTitle& tone, std::ostream* out) {
    *out << tone.profile << " title " << tone.title << " (" << tone.how << ")" << (*tone.image ? " from its image" : "");
}

class ToneChapters : public ::testing::TestWithParam<ToneTitle> {};

TEST_P(ToneChapters, ChaptersBeginWhereTheirTonesBegin) {
    const ToneTitle& tone = GetParam();
    KESTRIN_REQUIRE_DISC(tone.profile);
    const json manifest = Manifest(tone.profile);
    const json& title = manifest["titles"][tone.title - 1];
    const std::string folder = test_support::DiscFolder(tone.profile);
    OpenDisc disc(*tone.image ? folder + "/" + tone.image : folder);
    ASSERT_TRUE(disc.ok());
    test_support::TempFolder temp;
    const uint32_t chapters = static_cast<uint32_t>(title["chapters"].size());
    ASSERT_GE(chapters, 2u);

    // The chapters on the title's timeline, by the navigation packs: where
    // they were authored, to the millisecond. Two files muxed apart each
    // play their own video's length, which the IFO rounds to a frame.
    const std::vector<ChapterTime> times = ChapterTimes(disc.session(), tone.title);
    ASSERT_EQ(times.size(), chapters);
    const double startTolerance = std::string(tone.how) == "two files" ? 0.02 : 0.001;
    for (uint32_t c = 0; c < chapters; ++c) {
        EXPECT_NEAR(times[c].start / 90000.0, title["chapters"][c]["start_seconds"].get<double>(), startTolerance)
            << c + 1;
        EXPECT_NEAR(times[c].length / 90000.0, title["chapters"][c]["seconds"].get<double>(), 0.04) << c + 1;
    }

    for (size_t i = 0; i < title["audio"].size(); ++i) {
        const json& audio = title["audio"][i];
        const std::string codec = audio["codec"];
        const json& tones = audio["tone_hz"];
        SCOPED_TRACE(std::string(tone.profile) + " title " + std::to_string(tone.title) + " (" + tone.how + ") audio " +
                     std::to_string(i + 1) + " " + codec);
        ASSERT_EQ(tones.size(), chapters);
        const uint32_t track = static_cast<uint32_t>(i + 1);

        Extraction whole = Extract(disc.session(), temp.path(), tone.title, 0, 0, track);
        ASSERT_EQ(whole.result, 0u);
        const std::string wholeAudio = AudioOf(whole.path, codec);
        // The stream's own tones change near every chapter point.
        const std::vector<int16_t> decoded = Decode(whole.path, temp / "whole.raw");
        for (uint32_t c = 1; c < chapters; ++c)
            EXPECT_GT(ToneChange(decoded, times[c].start / 90000.0, tones[c - 1], tones[c]), 0)
                << "no tone change at chapter " << c + 1;
        std::optional<TitleStream> discStream;
        if (codec != "lpcm") {
            discStream.emplace(stream_frames::TitleSetVob(folder, title["title_set"]), audio["stream_id"]);
            ASSERT_EQ(discStream->problem(), "");
        }
        auto measure = [&](uint32_t c, const std::string& what, const std::string& offset) {
            std::cout << "[ measure ] " << tone.profile << " t" << tone.title << " " << codec << " chapter " << c
                      << " " << what << " " << offset << "\n";
        };

        // Chapter rips: a copy starts at the frame its point gives, LPCM at
        // the sample of its time; they join into the title.
        std::vector<std::string> rips, copies;
        std::vector<int64_t> authored;
        std::string joined;
        size_t reachedSamples = 0;
        for (uint32_t c = 1; c <= chapters; ++c) {
            Extraction part = Extract(disc.session(), temp.path(), tone.title, c, c, track);
            ASSERT_EQ(part.result, 0u) << "chapter " << c;
            rips.push_back(AudioOf(part.path, codec));
            joined += rips.back();
            authored.push_back(stream_frames::Ticks(title["chapters_authored"][c - 1].get<double>()));
            if (codec != "lpcm") {
                EXPECT_EQ(disc_fixture::FrameProblems(part.path), "") << "chapter " << c;
                copies.push_back(temp / ("chapter" + std::to_string(c) + "." + codec));
                test_support::WriteFile(copies.back(), rips.back());
                continue;
            }
            // No lead: each chapter starts at the sample of its time on the
            // title's sample grid.
            const double at = static_cast<double>(authored.back()) * kRate / 90000;
            if (c > 1) {
                EXPECT_NEAR(static_cast<double>(reachedSamples), at, 1.0) << "chapter " << c;
                measure(c, "rip starts", std::to_string(static_cast<double>(reachedSamples) - at) + " samples");
            }
            reachedSamples += Decode(part.path, temp / "part.raw").size();
        }
        EXPECT_TRUE(joined == wholeAudio) << "chapters do not add up to the title";
        if (discStream) {
            std::vector<std::string> offsets;
            EXPECT_TRUE(stream_frames::ChaptersStartAtTheirPoints(*discStream, copies, authored, &offsets));
            for (size_t k = 0; k < offsets.size(); ++k)
                measure(static_cast<uint32_t>(k + 2), "rip starts",
                        offsets[k] + " from its point, lead " + std::to_string(discStream->At(authored[k + 1]).lead) +
                            " ticks");
        }

        // The group: the same files in one call, with the cut times: the
        // chapter's time plus the lead (none for LPCM), to the tick.
        std::vector<ChapterIntermediate> group;
        test_support::TempFolder job;
        ASSERT_EQ(ExtractChapterGroup(disc.session(), {tone.title, 1, chapters, track, job.path()}, &group, nullptr), 0u);
        ASSERT_EQ(group.size(), chapters);
        for (uint32_t c = 1; c <= chapters; ++c) {
            const ChapterIntermediate& piece = group[c - 1];
            EXPECT_EQ(piece.chapter, c);
            EXPECT_TRUE(AudioOf(piece.path, codec) == rips[c - 1]) << "chapter " << c;
            if (c == 1) {
                EXPECT_EQ(piece.cutTicks, 0);
                continue;
            }
            const int64_t expected = discStream ? discStream->At(authored[c - 1]).ticks : authored[c - 1];
            EXPECT_NEAR(piece.cutTicks, expected, 1) << "chapter " << c;
            measure(c, "cut time", std::to_string(piece.cutTicks - expected) + " ticks from its point");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, ToneChapters,
                         ::testing::Values(ToneTitle{"tonepal", 1, "ffmpeg"}, ToneTitle{"tonepal", 2, "mplex"},
                                           ToneTitle{"tonepal", 3, "two files"}, ToneTitle{"tonentsc", 1, "ffmpeg"},
                                           ToneTitle{"tonentsc", 2, "mplex"},
                                           ToneTitle{"tonepal", 3, "two files", "disc.iso"}),
                         [](const auto& info) {
                             return std::string(info.param.profile) + "_title" + std::to_string(info.param.title) +
                                    (*info.param.image ? "_image" : "");
                         });

// The scan leaves out shortchap's short chapters (2nd, 4th and 5th of
// five): in a group their audio joins the chapter before, so the group's
// files still make the whole title, and the cut lies at the kept chapter's
// time on the title's timeline, which counts the left-out chapters, plus
// the stream's lead.
TEST(ChapterGroup, LeftOutChaptersJoinTheChapterBefore) {
    KESTRIN_REQUIRE_DISC("shortchap");
    const json manifest = Manifest("shortchap");
    const json& title = manifest["titles"][0];
    OpenDisc disc(test_support::DiscFolder("shortchap"));
    ASSERT_TRUE(disc.ok());
    test_support::TempFolder temp;
    const std::vector<ChapterTime> times = ChapterTimes(disc.session(), 1);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[1].start / 90000.0, title["chapters"][2]["start_seconds"].get<double>(), 0.001);

    for (uint32_t track = 1; track <= title["audio"].size(); ++track) {
        const std::string codec = title["audio"][track - 1]["codec"];
        SCOPED_TRACE("audio " + std::to_string(track) + " " + codec);
        const std::string whole = AudioOf(Extract(disc.session(), temp.path(), 1, 0, 0, track).path, codec);
        test_support::TempFolder job;
        std::vector<ChapterIntermediate> group;
        ASSERT_EQ(ExtractChapterGroup(disc.session(), {1, 1, 2, track, job.path()}, &group, nullptr), 0u);
        ASSERT_EQ(group.size(), 2u);
        EXPECT_TRUE(AudioOf(group[0].path, codec) + AudioOf(group[1].path, codec) == whole);
        const int64_t authored = stream_frames::Ticks(title["chapters_authored"][2].get<double>());
        const int64_t point =
            codec == "lpcm"
                ? authored
                : TitleStream(stream_frames::TitleSetVob(test_support::DiscFolder("shortchap"), title["title_set"]),
                              title["audio"][track - 1]["stream_id"])
                      .At(authored)
                      .ticks;
        EXPECT_NEAR(group[1].cutTicks, point, 1);

        // A group that starts at the second chapter gives it the same file,
        // with two frames before it for the decoder (LPCM's cut is exact):
        // its cut lies that far in.
        test_support::TempFolder alone;
        std::vector<ChapterIntermediate> second;
        ASSERT_EQ(ExtractChapterGroup(disc.session(), {1, 2, 2, track, alone.path()}, &second, nullptr), 0u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].endTicks, -1) << "the title's end needs no margin";
        const std::string own = AudioOf(second[0].path, codec), kept = AudioOf(group[1].path, codec);
        ASSERT_GE(own.size(), kept.size());
        EXPECT_TRUE(own.compare(own.size() - kept.size(), kept.size(), kept) == 0);
        if (codec == "lpcm") {
            EXPECT_NEAR(second[0].cutTicks, 0, 1);
            continue;
        }
        const int64_t frame = stream_frames::Probe(group[1].path).at(0).duration;
        const int64_t keptStart = stream_frames::Ticks(stream_frames::Probe(group[0].path));
        EXPECT_EQ(second[0].cutTicks, 2 * frame + group[1].cutTicks - keptStart);
    }
}

// An LPCM chapter rip reads the title's sectors up to its range's end once:
// its cuts on the title's sample grid are placed by the passes that read
// the chapters, not by a walk over the title ahead of them (which had a
// 24-bit title's chapter group read it 1.8 times, and its first chapter
// twice). Beyond them it reads only the looks around the chapter
// boundary, for its navigation time (a third of this short title).
TEST(ChapterGroup, LpcmChapterRipsReadTheTitleOnce) {
    KESTRIN_REQUIRE_DISC("lpcm96");
    using test_support::BytesReadSoFar;
    if (BytesReadSoFar() < 0) GTEST_SKIP() << "this system does not count a process's reads";
    const std::string folder = test_support::DiscFolder("lpcm96");
    const auto titleBytes = static_cast<double>(std::filesystem::file_size(folder + "/VIDEO_TS/VTS_01_1.VOB"));
    OpenDisc disc(folder);
    ASSERT_TRUE(disc.ok());
    const TitleInfo* title = disc.session().Title(1);
    ASSERT_TRUE(title && title->iChapterCount == 2);
    constexpr uint32_t kLpcm = 2;
    struct Case {
        const char* what;
        uint32_t first, last;
        bool group;
    } cases[] = {{"group of both chapters", 1, 2, true},
                 {"group of the first chapter", 1, 1, true},
                 {"the first chapter", 1, 1, false},
                 {"the second chapter", 2, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempFolder job;
        const long long before = BytesReadSoFar();
        if (c.group) {
            std::vector<ChapterIntermediate> group;
            ASSERT_EQ(ExtractChapterGroup(disc.session(), {1, c.first, c.last, kLpcm, job.path()}, &group, nullptr), 0u);
        } else {
            ASSERT_EQ(Extract(disc.session(), job.path(), 1, c.first, c.last, kLpcm).result, 0u);
        }
        const int64_t end = FromAddr32<ChapterInfo>(title->chapters)[c.last - 1].titleLbaEnd + 1;
        EXPECT_LT(static_cast<double>(BytesReadSoFar() - before),
                  static_cast<double>(end - title->titleLbaStart) * kPackBytes + titleBytes / 3);
    }
}

// The groups of several streams read together: each stream's files and
// cuts are what its own group gives, however far apart the streams' cuts
// lie (five codecs on multi5, left-out chapters on shortchap, three VOB
// parts on split3); a stream the title lacks fails alone.
TEST(ChapterGroup, StreamsReadTogetherGiveEachStreamsOwnGroup) {
    struct Case {
        const char* disc;
        uint32_t title;
    };
    for (const Case& c : {Case{"multi5", 2}, Case{"shortchap", 1}, Case{"split3", 1}}) {
        KESTRIN_REQUIRE_DISC(c.disc);
        SCOPED_TRACE(c.disc);
        OpenDisc disc(test_support::DiscFolder(c.disc));
        ASSERT_TRUE(disc.ok());
        const TitleInfo* title = disc.session().Title(c.title);
        ASSERT_NE(title, nullptr);
        const auto chapters = static_cast<uint32_t>(title->iChapterCount);
        const auto audio = static_cast<uint32_t>(title->iAudioCount);
        ASSERT_GE(chapters, 2u);
        ASSERT_GE(audio, 2u);
        ChapterGroupsRequest request{c.title, 1, chapters, {}, "", "t-"};
        for (uint32_t stream = audio; stream >= 1; --stream) request.streams.push_back(stream);
        request.streams.insert(request.streams.begin() + 1, audio + 1);
        test_support::TempFolder together;
        request.folder = together.path();
        std::vector<StreamChapters> groups;
        EXPECT_EQ(ExtractChapterGroups(disc.session(), request, &groups, nullptr), KESTRIN_E_EXTRACT_AUDIO_RANGE);
        ASSERT_EQ(groups.size(), request.streams.size());
        EXPECT_EQ(groups[1].result, KESTRIN_E_EXTRACT_AUDIO_RANGE);
        EXPECT_TRUE(groups[1].chapters.empty());
        for (const StreamChapters& group : groups) {
            if (group.stream > audio) continue;
            SCOPED_TRACE("stream " + std::to_string(group.stream));
            ASSERT_EQ(group.result, 0u);
            test_support::TempFolder alone;
            std::vector<ChapterIntermediate> own;
            ASSERT_EQ(ExtractChapterGroup(disc.session(), {c.title, 1, chapters, group.stream, alone.path()}, &own,
                                          nullptr),
                      0u);
            ASSERT_EQ(group.chapters.size(), own.size());
            for (size_t k = 0; k < own.size(); ++k) {
                EXPECT_EQ(group.chapters[k].cutTicks, own[k].cutTicks) << "chapter " << k + 1;
                EXPECT_TRUE(test_support::ReadFile(group.chapters[k].path) == test_support::ReadFile(own[k].path))
                    << group.chapters[k].path;
            }
        }
    }
}

// A group the records cannot hold is refused with the extraction's codes,
// and writes nothing.
TEST(ChapterGroup, RefusesWhatTheRecordsDoNotHold) {
    KESTRIN_REQUIRE_DISC("pal169");
    OpenDisc disc(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc.ok());
    struct Case {
        ChapterGroupRequest request;
        uint32_t result;
    };
    const Case cases[] = {
        {{0, 1, 1, 1, ""}, KESTRIN_E_EXTRACT_NO_TITLE},
        {{9, 1, 1, 1, ""}, KESTRIN_E_EXTRACT_TITLE_RANGE},
        {{1, 0, 1, 1, ""}, KESTRIN_E_EXTRACT_CHAPTER_RANGE},
        {{1, 2, 1, 1, ""}, KESTRIN_E_EXTRACT_CHAPTER_ORDER},
        {{1, 1, 4, 1, ""}, KESTRIN_E_EXTRACT_CHAPTER_RANGE},
        {{1, 1, 3, 0, ""}, KESTRIN_E_EXTRACT_AUDIO_RANGE},
        {{1, 1, 3, 5, ""}, KESTRIN_E_EXTRACT_AUDIO_RANGE},
        {{1, 1, 3, 1, std::string(300, 'x')}, KESTRIN_E_EXTRACT_PATH_TOO_LONG},
    };
    for (const Case& c : cases) {
        test_support::TempFolder job;
        ChapterGroupRequest request = c.request;
        if (request.folder.empty()) request.folder = job.path();
        std::vector<ChapterIntermediate> group(1);
        EXPECT_EQ(ExtractChapterGroup(disc.session(), request, &group, nullptr), c.result)
            << request.title << " " << request.firstChapter << ".." << request.lastChapter << " stream "
            << request.stream;
        EXPECT_TRUE(group.empty());
        std::string listing;
        test_support::Run("ls -A " + job.path(), &listing);
        EXPECT_EQ(listing, "");
    }
}

}  // namespace
