// The kestrin command's chapter work on the sample discs: chapter files that
// join into the whole title, left-out chapters kept, chapter marks and cue
// points at the cuts, every way of showing a chapter on the tone discs'
// own chapter changes, and the user's tags and file names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "command_runner.h"
#include "tests/support/stream_frames.h"
#include "tests/support/test_support.h"
#include "tests/support/tone_signal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::DiscFolder;
using test_support::TempFolder;

// Callers pass only what follows "rip". The registry path points to a place that does not exist,
// so the outcome does not hang on a registry present on the machine.
cli_test::CommandResult Rip(std::vector<std::string> args) {
    args.insert(args.begin(), {KESTRIN_CLI_BINARY, "rip"});
    return cli_test::RunCommand(args, {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-chapters-test-registry"}});
}

// What Run returns is dropped, so a command that fails shows only as empty or short output. Tests
// that compare samples therefore check for a minimum size first.
std::string Shell(const std::string& command) {
    std::string out;
    test_support::Run(command, &out);
    return out;
}

// ffmpeg's decode of a file (or of a piece of it) as 24-bit samples.
std::string Samples(const std::string& file, const std::string& extra = "") {
    // extra stands before -i, which makes it an input option: a -ss or -to given there selects the
    // piece of the file that is read. The result holds 3 bytes per sample, with the channels
    // interleaved.
    return Shell("ffmpeg -nostdin -v error " + extra + " -i '" + file + "' -f s24le -");
}

// The final false turns exceptions off, so output that is not JSON gives a discarded value here
// instead of throwing.
json ProbeJson(const std::string& file, const std::string& what) {
    return json::parse(Shell("ffprobe -v error -of json " + what + " '" + file + "'"), nullptr, false);
}

int Channels(const std::string& file) {
    return ProbeJson(file, "-show_entries stream=channels")["streams"][0]["channels"].get<int>();
}

// The tags of a file's format and first stream, keys in lower case.
std::map<std::string, std::string> Tags(const std::string& file) {
    const json probe = ProbeJson(file, "-show_entries format_tags:stream_tags");
    std::map<std::string, std::string> tags;
    // Some containers keep their tags on the file and others on the stream. Both are read into one
    // map, and the stream's value wins where a key occurs twice.
    for (const json* node : {&probe["format"], &probe["streams"][0]}) {
        if (!node->contains("tags")) continue;
        for (const auto& [key, value] : (*node)["tags"].items()) {
            std::string lower = key;
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            tags[lower] = value.get<std::string>();
        }
    }
    return tags;
}

// Counts up from 1 and stops at the first name that does not exist, such as c-01, c-02 and so on.
// A gap ends the list, so with file 2 of 3 missing one name comes back, and a check of the count
// catches it.
std::vector<std::string> FilesOfChapters(const std::string& folder, const std::string& stem, const std::string& ext) {
    std::vector<std::string> files;
    for (int c = 1; fs::exists(folder + "/" + stem + (c < 10 ? "-0" : "-") + std::to_string(c) + ext); ++c)
        files.push_back(folder + "/" + stem + (c < 10 ? "-0" : "-") + std::to_string(c) + ext);
    return files;
}

// One disc, title and audio stream to split, with the depth and the number of files the split has
// to give.
struct SplitCase {
    const char* profile;
    int title;
    int audio;
    const char* extension;
    int bits;  // of the chapter files
    int files;
};

// googletest prints the parameter of a failing case with this.
std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    return out << c.profile << " title " << c.title << " audio " << c.audio << " " << c.extension;
}

class ChapterFiles : public ::testing::TestWithParam<SplitCase> {};

// Rips the title twice, split and whole, and compares the decoded samples. A sample lost, doubled
// or changed at a cut makes the two differ.
TEST_P(ChapterFiles, JoinIntoTheWholeTitleSampleForSample) {
    const SplitCase& c = GetParam();
    KESTRIN_REQUIRE_DISC(c.profile);
    TempFolder temp;
    const std::string disc = DiscFolder(c.profile), title = std::to_string(c.title), audio = std::to_string(c.audio);
    const auto split = Rip({disc, "--title", title, "--audio", audio, "--split-chapters", "-o",
                            temp / (std::string("c") + c.extension)});
    ASSERT_EQ(split.exitCode, 0) << split.err;
    // The whole title in one Kestrin_VobToAudio call.
    const auto whole = Rip({disc, "--title", title, "--audio", audio, "-o", temp / "whole.wav"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::string expected = Samples(temp / "whole.wav");
    // Without this, two failed decodes would both be empty and would pass as equal.
    ASSERT_GT(expected.size(), 100000u);

    const std::vector<std::string> files = FilesOfChapters(temp.path(), "c", c.extension);
    ASSERT_EQ(files.size(), static_cast<size_t>(c.files));
    std::string joined;
    for (const std::string& file : files) {
        const json stream = ProbeJson(file, "-show_entries stream=codec_name,bits_per_raw_sample")["streams"][0];
        const std::string codec = stream["codec_name"];
        // FLAC reports its depth in a field of its own. For WAV it is read from the codec name:
        // "pcm_s24le" without its first 5 characters is "24le", and stoi stops at the letter and
        // gives 24.
        EXPECT_EQ(codec == "flac" ? std::stoi(stream["bits_per_raw_sample"].get<std::string>())
                                  : std::stoi(codec.substr(5)),
                  c.bits)
            << file;
        joined += Samples(file);
    }
    // The sizes are compared on their own, so that a failure tells how many bytes are missing or
    // too many.
    EXPECT_EQ(joined.size(), expected.size());
    // EXPECT_TRUE and not EXPECT_EQ, which would print both sample strings in full on a failure.
    EXPECT_TRUE(joined == expected) << "the chapter files do not join into the title";
    const bool leavesOut = std::string(c.profile) == "shortchap";
    // Checked in both directions: the note has to appear for the disc with left-out chapters and
    // must not appear for the others.
    EXPECT_EQ(split.err.find("their audio joins the chapter before them") != std::string::npos, leavesOut) << split.err;
}

// Samples widens 16-bit files to 24 bits, so the rows with a depth of 16 go through the same
// comparison as the rest.
const SplitCase kSplitCases[] = {
    {"pal169", 1, 1, ".flac", 24, 3},   {"pal169", 1, 2, ".flac", 24, 3}, {"pal169", 1, 3, ".flac", 16, 3},
    {"pal169", 1, 4, ".flac", 24, 3},   {"split3", 1, 1, ".flac", 24, 3}, {"split3", 2, 4, ".wav", 24, 3},
    {"ntsc43", 3, 1, ".wav", 24, 3},    {"ntsc43", 3, 2, ".flac", 24, 3}, {"lpcm96", 1, 2, ".flac", 24, 2},
    {"shortchap", 1, 1, ".wav", 24, 2}, {"shortchap", 1, 2, ".flac", 24, 2},
    {"shortchap", 1, 3, ".flac", 16, 2}, {"shortchap", 1, 4, ".wav", 24, 2},
};

INSTANTIATE_TEST_SUITE_P(Discs, ChapterFiles, ::testing::ValuesIn(kSplitCases));

// Here the streams are copied and not decoded, so the files are compared byte for byte: put end to
// end they must be the whole stream, with nothing added per file and nothing dropped between
// chapters.
TEST(ChapterCopies, JoinIntoTheWholeStreamEvenWhereChaptersAreLeftOut) {
    KESTRIN_REQUIRE_DISC("shortchap");
    const std::string disc = DiscFolder("shortchap");
    // Audio 3 is not in the list; the LPCM stream has no copy format among these extensions.
    for (const auto& [audio, extension] : {std::pair{"1", ".ac3"}, {"2", ".mp2"}, {"4", ".dts"}}) {
        SCOPED_TRACE(extension);
        TempFolder temp;
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", audio, "--split-chapters", "-o", temp / (std::string("c") + extension)})
                      .exitCode,
                  0);
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", audio, "-o", temp / (std::string("whole") + extension)}).exitCode,
                  0);
        std::string joined;
        for (const std::string& file : FilesOfChapters(temp.path(), "c", extension)) {
            // Decodes the file to nowhere with its error output captured. An empty string means
            // ffmpeg found nothing to complain about, as it would at a frame cut in two.
            EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1"), "") << file;
            joined += test_support::ReadFile(file);
        }
        EXPECT_TRUE(joined == test_support::ReadFile(temp / (std::string("whole") + extension)));
    }
}

// The cells disc's titles play a VOB twice, and a later VOB before an
// earlier one: info lists them as usable with nothing left out, and a rip
// takes every cell as it plays, whole or chapter by chapter.
TEST(PlayedCells, InfoListsThemWholeAndRipsTakeEveryCellAsItPlays) {
    KESTRIN_REQUIRE_DISC("cells");
    const std::string disc = DiscFolder("cells");
    const cli_test::CommandResult info = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", "--json", disc});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json manifest = json::parse(test_support::ReadFile(disc + "/manifest.json"));
    const json titles = json::parse(info.out)["titles"];
    ASSERT_EQ(titles.size(), 2u);
    for (const json& title : titles) {
        const std::string number = std::to_string(title["number"].get<int>());
        SCOPED_TRACE("title " + number);
        EXPECT_TRUE(title["usable"].get<bool>());
        EXPECT_EQ(title["uncovered_sectors"], 0);
        EXPECT_EQ(title["chapters"][1]["start_ms"], title["chapters"][0]["length_ms"]);

        TempFolder temp;
        // LPCM as WAVE: the plays' samples end to end.
        const cli_test::CommandResult wave = Rip({disc, "--title", number, "--audio", "3", "-o", temp / "whole.wav"});
        ASSERT_EQ(wave.exitCode, 0) << wave.err;
        EXPECT_EQ(wave.err.find("warning"), std::string::npos) << wave.err;
        std::string plays;
        for (const json& play : manifest["titles"][title["number"].get<int>() - 1]["plays"])
            plays += Shell("ffmpeg -nostdin -v error -i '" + disc + "/" + play.get<std::string>() +
                           "' -map 0:i:0xa0 -f s24le -");
        EXPECT_EQ(plays.size(), 2u * 1036800 * 2 * 3);
        EXPECT_TRUE(Samples(temp / "whole.wav") == plays);

        // AC-3 decoded: the whole title and its chapters' files, sample for sample.
        ASSERT_EQ(Rip({disc, "--title", number, "--audio", "1", "-o", temp / "whole.flac"}).exitCode, 0);
        ASSERT_EQ(Rip({disc, "--title", number, "--audio", "1", "--split-chapters", "-o", temp / "c.flac"}).exitCode, 0);
        const std::vector<std::string> files = FilesOfChapters(temp.path(), "c", ".flac");
        ASSERT_EQ(files.size(), 2u);
        std::string joined;
        for (const std::string& file : files) {
            const std::string samples = Samples(file);
            EXPECT_EQ(samples.size(), 1036800u * 6 * 3) << file;
            joined += samples;
        }
        EXPECT_TRUE(Samples(temp / "whole.flac") == joined);
    }
}

// info's chapters are where the files put them: each start where the LPCM
// stream's split files before it end (LPCM has no lead before the pictures),
// on an NTSC title of 50 s chapters too, where the IFO's seconds are 1.001
// real ones; the last chapter's length what the first stream's last file
// holds, to the end of its audio rather than of the pictures.
TEST(ChapterTimes, InfoListsTheChaptersWhereTheFilesHaveThem) {
    struct Case {
        const char* profile;
        const char* lpcm;  // the title's LPCM stream
    };
    for (const Case& c : {Case{"pal169", "3"}, Case{"longntsc", "2"}}) {
        if (!test_support::DiscExists(c.profile)) continue;
        SCOPED_TRACE(c.profile);
        const std::string disc = DiscFolder(c.profile);
        const cli_test::CommandResult info = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", "--json", disc});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const cli_test::CommandResult text = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", disc});
        const json chapters = json::parse(info.out)["titles"][0]["chapters"];
        TempFolder temp;
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", c.lpcm, "--split-chapters", "-o", temp / "l.wav"}).exitCode, 0);
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", "1", "--split-chapters", "-o", temp / "a.flac"}).exitCode, 0);
        const std::vector<std::string> lpcm = FilesOfChapters(temp.path(), "l", ".wav");
        const std::vector<std::string> first = FilesOfChapters(temp.path(), "a", ".flac");
        ASSERT_EQ(lpcm.size(), chapters.size());
        ASSERT_EQ(first.size(), chapters.size());
        const auto ms = [&](const std::string& file) {
            return static_cast<double>(Samples(file).size()) / (3 * Channels(file)) / 48;
        };
        double before = 0;
        for (size_t i = 0; i < chapters.size(); ++i) {
            SCOPED_TRACE("chapter " + std::to_string(i + 1));
            EXPECT_NEAR(chapters[i]["start_ms"].get<double>(), before, 1.0);
            before += ms(lpcm[i]);
        }
        const json& last = chapters.back();
        EXPECT_NEAR(last["length_ms"].get<double>(), ms(first.back()), 1.0);
        char line[80];
        std::snprintf(line, sizeof line, "  %s  at %s", last["length"].get<std::string>().c_str(),
                      last["start"].get<std::string>().c_str());
        EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
    }
}

// Chapter 2 is ripped in three ways: as part of a full split, as a file of its own and as a split
// of one chapter. They must agree on where it ends, including the left-out chapters after it.
TEST(ChapterCoverage, ARangeTakesTheLeftOutChaptersAfterIt) {
    KESTRIN_REQUIRE_DISC("shortchap");
    TempFolder temp;
    const std::string disc = DiscFolder("shortchap");
    // Stream 1 is AC-3 and stream 3 is LPCM, which are held to different standards below.
    for (const char* audio : {"1", "3"}) {
        SCOPED_TRACE(audio);
        // The folder is shared by both passes of the loop, so the second one meets the first one's
        // files; --force lets it write over them.
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", audio, "--split-chapters", "--force", "-o", temp / "all.wav"})
                      .exitCode,
                  0);
        const std::string expected = Samples(temp / "all-02.wav");
        ASSERT_GT(expected.size(), 100000u);
        // info's lengths are the files': left-out chapters count in the
        // chapter before them, the title's left-out tail in the last.
        const auto info = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", "--json", disc},
                                               {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-chapters-test-registry"}});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const json chapters = json::parse(info.out)["titles"][0]["chapters"];
        ASSERT_EQ(chapters.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const std::string file = temp / ("all-0" + std::to_string(k + 1) + ".wav");
            // Bytes to seconds: 3 bytes per sample, times the channels, times 48000 samples a
            // second.
            const double seconds = static_cast<double>(Samples(file).size()) / (3 * Channels(file) * 48000);
            // The tolerance is 15 ms plus one AC-3 frame of 1536 samples, 32 ms, so 47 ms in all.
            EXPECT_NEAR(chapters[k]["length_ms"].get<double>() / 1000, seconds, 0.015 + 1536.0 / 48000) << file;
        }
        // A split's decoded file is cut at the sample of its chapter's time,
        // a chapter rip of its own at whole frames: AC-3 may differ by less
        // than a frame at either end (and in its samples: the filter bank's
        // overlap, the decoder's dither). LPCM cuts at the sample both ways.
        constexpr size_t kAc3FrameBytes = 1536 * 2 * 3;
        auto same = [&](const std::string& got) {
            if (std::string(audio) == "3") return got == expected;
            // The smaller size is taken from the larger one, because an unsigned difference would
            // wrap round when got is the shorter.
            const size_t apart = got.size() > expected.size() ? got.size() - expected.size() : expected.size() - got.size();
            // For AC-3 only the lengths are compared. The limit is 2 * 9216 = 18432 bytes, which
            // is 3072 stereo samples or 64 ms.
            return apart < 2 * kAc3FrameBytes;
        };
        // As a file of its own and as a one-chapter split.
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", audio, "--chapters", "2", "--force", "-o", temp / "two.wav"})
                      .exitCode,
                  0);
        EXPECT_TRUE(same(Samples(temp / "two.wav")));
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", audio, "--chapters", "2", "--split-chapters", "--force", "-o",
                       temp / "range.wav"})
                      .exitCode,
                  0);
        // The file carries the number of its chapter in the title, 02, although it is the only one
        // written.
        EXPECT_TRUE(same(Samples(temp / "range-02.wav")));
    }
}

// The sectors that info reports as uncovered must be the sum of the short chapters in the disc's
// manifest. The second disc runs through the same checks.
TEST(ChapterCoverage, InfoTellsHowMuchTheChapterListLeavesOut) {
    KESTRIN_REQUIRE_DISC("shortchap");
    KESTRIN_REQUIRE_DISC("pal169");
    for (const char* profile : {"shortchap", "pal169"}) {
        SCOPED_TRACE(profile);
        const json manifest = json::parse(test_support::ReadFile(DiscFolder(profile) + "/manifest.json"));
        const auto info = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", "--json", DiscFolder(profile)},
                                               {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-chapters-test-registry"}});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const json titles = json::parse(info.out)["titles"];
        // The authored chapters the scan does not list: those under 2048
        // sectors after the first.
        const json& authored = manifest["titles"][0]["chapters"];
        // The sum starts at the second chapter, because the scan keeps the first one whatever its
        // length.
        int64_t short_sectors = 0;
        for (size_t i = 1; i < authored.size(); ++i) {
            // Both sector numbers are inclusive, hence the + 1.
            const int64_t span = authored[i]["last_sector"].get<int64_t>() - authored[i]["first_sector"].get<int64_t>() + 1;
            if (span < 2048) short_sectors += span;
        }
        EXPECT_EQ(titles[0]["uncovered_sectors"].get<int64_t>(), short_sectors);
        // The list must be shorter than the authored one exactly when something was left out, so a
        // chapter dropped for another reason fails here.
        EXPECT_EQ(titles[0]["chapters"].size() < authored.size(), short_sectors > 0);
    }
}

// Seconds of "mm:ss:ff" at 75 frames a second.
double CueSeconds(const std::string& time) {
    int minutes = 0, seconds = 0, frames = 0;
    std::sscanf(time.c_str(), "%d:%d:%d", &minutes, &seconds, &frames);
    // "00:12:30" is 12 + 30 / 75 = 12.4 seconds. The fields start at 0, so text that does not
    // match gives 0.
    return minutes * 60 + seconds + frames / 75.0;
}

// The split's files serve as the measure: their lengths give the cuts, and the marks and cue
// points of single-file rips in five formats are held against them.
TEST(ChapterMarks, MarksAndCuePointsSitAtTheSplitsCuts) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string disc = DiscFolder("pal169");
    ASSERT_EQ(Rip({disc, "--title", "1", "--split-chapters", "-o", temp / "c.flac"}).exitCode, 0);
    // The start of each chapter in seconds, beginning with 0. A fourth entry, the end of the
    // title, is added with the last file but is not compared.
    std::vector<double> cuts{0};
    std::vector<size_t> lengths;
    const std::vector<std::string> files = FilesOfChapters(temp.path(), "c", ".flac");
    ASSERT_EQ(files.size(), 3u);
    // One sample for each channel, 3 bytes apiece, so that lengths below are counted in sample
    // frames.
    const size_t frameBytes = 3 * static_cast<size_t>(Channels(files[0]));
    for (const std::string& file : files) {
        lengths.push_back(Samples(file).size() / frameBytes);
        cuts.push_back(cuts.back() + lengths.back() / 48000.0);
    }

    for (const char* extension : {".flac", ".ogg", ".opus", ".mp3", ".m4a"}) {
        SCOPED_TRACE(extension);
        // The extension without its dot becomes part of the stem, as in "tflac.flac". Otherwise
        // the five rips would share one cue sheet name.
        const std::string stem = std::string("t") + (extension + 1);
        const std::string file = temp / (stem + extension);
        const auto rip = Rip({disc, "--title", "1", "--cue", "-o", file});
        ASSERT_EQ(rip.exitCode, 0) << rip.err;
        const json chapters = ProbeJson(file, "-show_chapters")["chapters"];
        ASSERT_EQ(chapters.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Just over a millisecond, which leaves room for a container that stores its chapter
            // times in whole milliseconds.
            EXPECT_NEAR(std::stod(chapters[i]["start_time"].get<std::string>()), cuts[i], 0.0011) << "chapter " << i + 1;
            EXPECT_EQ(chapters[i]["tags"].value("title", ""), "Chapter " + std::to_string(i + 1));
        }
        const std::string cue = test_support::ReadFile(temp / (stem + ".cue"));
        // The sheet names the file without its folder and gives the type WAVE for all five
        // extensions.
        EXPECT_NE(cue.find("FILE \"" + stem + extension + "\" WAVE\n"), std::string::npos) << cue;
        // The TITLE line has to stand between TRACK and INDEX in this exact layout. A track
        // written differently is not matched and is missed by the count below.
        const std::regex index("TRACK (\\d\\d) AUDIO\\n    TITLE \"([^\"]*)\"\\n    INDEX 01 (\\d\\d:\\d\\d:\\d\\d)");
        std::vector<double> points;
        for (auto it = std::sregex_iterator(cue.begin(), cue.end(), index); it != std::sregex_iterator(); ++it)
            points.push_back(CueSeconds((*it)[3]));
        ASSERT_EQ(points.size(), 3u) << cue;
        // A point rounded to the nearest 1/75 s is off by half of that at most, about 6.7 ms. The
        // tiny addend absorbs floating-point error.
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(points[i], cuts[i], 0.5 / 75 + 1e-9) << "track " << i + 1;
        // The cutting test below runs for FLAC only, where the decoded samples are those that were
        // encoded.
        if (std::string(extension) != ".flac") continue;
        // ffmpeg cut at the cue points gives the chapter files, to within
        // the cue sheet's 1/75 s.
        for (size_t i = 0; i < 3; ++i) {
            std::string range = "-ss " + std::to_string(points[i]);
            // The last piece gets no end and runs to the end of the file.
            if (i + 1 < 3) range += " -to " + std::to_string(points[i + 1]);
            const double got = static_cast<double>(Samples(file, range).size() / frameBytes);
            // 1/75 s is 640 samples at 48 kHz.
            EXPECT_NEAR(got, static_cast<double>(lengths[i]), 48000.0 / 75) << "track " << i + 1;
        }
    }
}

// Runs a split with a name pattern and a file of chapter names, then a single-file rip with the
// same tags.
TEST(ChapterTags, TheUsersTagsChapterNamesAndFileNames) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // The names file mixes line endings, leaves its second line empty and has characters in the
    // third that a file name cannot take everywhere.
    test_support::WriteFile(temp / "names.txt", "Intro\r\n\nFinale: Part/2?\n");
    const std::vector<std::string> tags = {"--artist", "Die Band", "--album", "Live", "--album-artist", "Various",
                                           "--date", "1999", "--genre", "Jazz", "--comment", "encore",
                                           "--tag", "MOOD=calm", "--chapter-names", temp / "names.txt"};
    std::vector<std::string> args = {DiscFolder("pal169"), "--title", "1", "--split-chapters",
                                      "--name", "{track:02} - {chapter_name} ({language}, {codec})", "-o", temp / "x.mp3"};
    args.insert(args.end(), tags.begin(), tags.end());
    const auto rip = Rip(args);
    ASSERT_EQ(rip.exitCode, 0) << rip.err;
    // The empty line falls back to "Chapter 2". In the third name the colon, the slash and the
    // question mark have each become an underscore, while the title tag below keeps them.
    const std::string names[] = {"01 - Intro (eng, ac3).mp3", "02 - Chapter 2 (eng, ac3).mp3",
                                 "03 - Finale_ Part_2_ (eng, ac3).mp3"};
    const char* titles[] = {"Intro", "Chapter 2", "Finale: Part/2?"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(fs::exists(temp / names[i])) << rip.out;
        // Not const, because operator[] adds an empty string for a missing tag. The comparison
        // then fails with a readable message.
        auto got = Tags(temp / names[i]);
        EXPECT_EQ(got["title"], titles[i]);
        EXPECT_EQ(got["track"], std::to_string(i + 1) + "/3");
        EXPECT_EQ(got["artist"], "Die Band");
        EXPECT_EQ(got["album"], "Live");
        EXPECT_EQ(got["album_artist"], "Various");
        EXPECT_EQ(got["date"], "1999");
        EXPECT_EQ(got["genre"], "Jazz");
        EXPECT_EQ(got["comment"], "encore");
        EXPECT_EQ(got["mood"], "calm");
    }

    // A single file takes the same tags, and the depth asked for.
    std::vector<std::string> single = {DiscFolder("pal169"), "--title", "1", "--chapters", "2", "--bits", "16",
                                       "-o", temp / "one.flac"};
    single.insert(single.end(), tags.begin(), tags.end());
    ASSERT_EQ(Rip(single).exitCode, 0);
    auto got = Tags(temp / "one.flac");
    EXPECT_EQ(got["artist"], "Die Band");
    EXPECT_EQ(got["mood"], "calm");
    EXPECT_EQ(got.count("title"), 0u);
    EXPECT_EQ(ProbeJson(temp / "one.flac", "-show_entries stream=bits_per_raw_sample")["streams"][0]["bits_per_raw_sample"],
              "16");
}

TEST(ChapterTags, OptionsThatDoNotHoldTogetherAreBadArguments) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::vector<std::vector<std::string>> cases = {
        {"--tag", "NOEQUALS"},
        {"--tag", "=value"},
        {"--split-chapters", "--name", "{nope}"},
        {"--split-chapters", "--name", "{track"},
        {"--split-chapters", "--name", "same"},
        // A name is a file's, in -o's folder: it climbs to no other.
        {"--split-chapters", "--name", "../{chapter}"},
        {"--name", "sub/x"},
        {"--chapter-names", "/nonexistent/names.txt"},
        {"--bits", "20"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {DiscFolder("pal169"), "--title", "1", "-o", temp / "bad.flac"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto rip = Rip(args);
        EXPECT_EQ(rip.exitCode, 2) << extra.back() << ": " << rip.err;
        EXPECT_TRUE(fs::is_empty(temp.path())) << extra.back();
    }
}

// Lossy files are not expected to match sample for sample, so only the sum of their decoded
// lengths is compared with the length of the LPCM rip.
TEST(LossyChapters, DecodedLengthsAddUpToTheTitle) {
    KESTRIN_REQUIRE_DISC("shortchap");
    TempFolder temp;
    const std::string disc = DiscFolder("shortchap");
    ASSERT_EQ(Rip({disc, "--title", "1", "--audio", "3", "-o", temp / "whole.wav"}).exitCode, 0);
    // This stream is taken as stereo: 3 bytes for each of 2 channels.
    const size_t frameBytes = 3 * 2;
    const double whole = static_cast<double>(Samples(temp / "whole.wav").size() / frameBytes);
    // The second value is the codec's frame length in samples, the unit in which its encoder pads.
    for (const auto& [extension, frame] : {std::pair{".opus", 960}, {".mp3", 1152}, {".m4a", 1024}}) {
        SCOPED_TRACE(extension);
        ASSERT_EQ(Rip({disc, "--title", "1", "--audio", "3", "--split-chapters", "-o", temp / (std::string("c") + extension)})
                      .exitCode,
                  0);
        double sum = 0;
        const std::vector<std::string> files = FilesOfChapters(temp.path(), "c", extension);
        ASSERT_EQ(files.size(), 2u);
        for (const std::string& file : files) sum += static_cast<double>(Samples(file, "").size() / frameBytes);
        // One frame per file is allowed: for MP3 with two files that is 2 * 1152 = 2304 samples.
        EXPECT_NEAR(sum, whole, frame * static_cast<double>(files.size()));
    }
}

// --- Chapters at their time, on the tone discs ---------------------------------------

// Mono samples of a file at 48 kHz, as ffmpeg decodes it.
std::vector<int16_t> DecodeMono(const std::string& file) {
    // Mixed down to one channel and brought to 48 kHz, so that a position in the result means the
    // same time for any codec.
    const std::string raw = Shell("ffmpeg -nostdin -v error -i '" + file + "' -ac 1 -ar 48000 -f s16le -");
    std::vector<int16_t> samples(raw.size() / 2);
    // The bytes are copied as they lie, which fits a little-endian machine. An odd byte at the end
    // was dropped by the division above.
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// The INDEX 01 points of a cue sheet's tracks, in seconds.
std::vector<double> CuePoints(const std::string& cue) {
    // Looser than the pattern in the marks test: it takes the index lines alone, whatever stands
    // around them.
    const std::regex index("INDEX 01 (\\d\\d:\\d\\d:\\d\\d)");
    std::vector<double> points;
    for (auto it = std::sregex_iterator(cue.begin(), cue.end(), index); it != std::sregex_iterator(); ++it)
        points.push_back(CueSeconds((*it)[1]));
    return points;
}

// How far a decoded cut may lie from its tone change: the encoders' delays
// (about 12 ms for DTS) and the muxers' rounding of time stamps.
constexpr double kDecodedTolerance = 0.015;

struct ToneCase {
    const char* profile;
    int title;
    const char* how;  // how it was muxed
};

// googletest finds this through the parameter's type and uses it when it prints a case.
void PrintTo(const ToneCase& c, std::ostream* out) { *out << c.profile << " title " << c.title << " (" << c.how << ")"; }

class ToneCuts : public ::testing::TestWithParam<ToneCase> {};

// Decoded and lossy chapter files, chapter marks, cue points and `info`
// all put each chapter where its tone begins in the decoded whole title;
// a stream copy's files start at the frames that their chapters' points
// give on the disc's own time stamps.
TEST_P(ToneCuts, FilesMarksCuePointsAndInfoLandOnTheTones) {
    const ToneCase& c = GetParam();
    KESTRIN_REQUIRE_DISC(c.profile);
    const std::string disc = DiscFolder(c.profile), title = std::to_string(c.title);
    const json manifest = json::parse(test_support::ReadFile(disc + "/manifest.json"));
    const json& authored = manifest["titles"][c.title - 1];
    const auto info = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", "--json", disc},
                                           {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-chapters-test-registry"}});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json chapters = json::parse(info.out)["titles"][c.title - 1]["chapters"];
    const size_t count = chapters.size();
    ASSERT_EQ(count, authored["chapters"].size());
    ASSERT_GE(count, 2u);

    for (size_t i = 0; i < authored["audio"].size(); ++i) {
        const std::string codec = authored["audio"][i]["codec"];
        const json& tones = authored["audio"][i]["tone_hz"];
        const std::string audio = std::to_string(i + 1);
        SCOPED_TRACE("audio " + audio + " " + codec);
        TempFolder temp;
        auto measure = [&](const std::string& what, size_t chapter, double at, double change) {
            std::cout << "[ measure ] " << c.profile << " t" << c.title << " " << codec << " chapter " << chapter + 1
                      << " " << what << " " << (at - change) * 1000 << " ms from its tone\n";
        };

        ASSERT_EQ(Rip({disc, "--title", title, "--audio", audio, "-o", temp / "whole.wav"}).exitCode, 0);
        const std::vector<int16_t> whole = DecodeMono(temp / "whole.wav");
        std::vector<double> changes(count, 0);  // where chapter k begins in the decoded title
        for (size_t k = 1; k < count; ++k) {
            const double start = chapters[k]["start_ms"].get<double>() / 1000;
            changes[k] = tone_signal::ToneChange(whole, start, tones[k - 1], tones[k]);
            ASSERT_GT(changes[k], 0) << "no tone change at chapter " << k + 1;
            EXPECT_NEAR(start, changes[k], kDecodedTolerance) << "info, chapter " << k + 1;
            measure("info start", k, start, changes[k]);
            EXPECT_EQ(chapters[k - 1]["length_ms"].get<uint64_t>(),
                      chapters[k]["start_ms"].get<uint64_t>() - chapters[k - 1]["start_ms"].get<uint64_t>());
        }

        // Split files: decoded ones at the sample, a lossy one through its
        // gapless data. The flac split's cue sheet names each file, each
        // starting at its own beginning.
        for (const std::string extension : {".flac", ".opus"}) {
            SCOPED_TRACE(extension);
            std::vector<std::string> args = {disc, "--title", title, "--audio", audio, "--split-chapters", "-o",
                                             temp / ("c" + extension)};
            if (extension == ".flac") args.push_back("--cue");
            const auto split = Rip(args);
            ASSERT_EQ(split.exitCode, 0) << split.err;
            const std::vector<std::string> files = FilesOfChapters(temp.path(), "c", extension);
            ASSERT_EQ(files.size(), count);
            double reached = 0;
            for (size_t k = 0; k < count; ++k) {
                if (k > 0) {
                    EXPECT_NEAR(reached, changes[k], kDecodedTolerance) << "chapter " << k + 1;
                    measure(extension + " file", k, reached, changes[k]);
                }
                reached += static_cast<double>(DecodeMono(files[k]).size()) / tone_signal::kRate;
            }
            if (extension != ".flac") continue;
            const std::string cue = test_support::ReadFile(temp / "c.cue");
            EXPECT_EQ(CuePoints(cue), std::vector<double>(count, 0)) << cue;
            for (const std::string& file : files)
                EXPECT_NE(cue.find("FILE \"" + fs::path(file).filename().string() + "\" WAVE\n"), std::string::npos)
                    << cue;
        }

        // A stream copy's files: whole frames, the disc's, each file from
        // the frame its chapter's point gives.
        if (codec != "lpcm") {
            SCOPED_TRACE("." + codec);
            const stream_frames::TitleStream onDisc(
                stream_frames::TitleSetVob(disc, authored["title_set"]), authored["audio"][i]["stream_id"]);
            ASSERT_EQ(onDisc.problem(), "");
            const auto split = Rip({disc, "--title", title, "--audio", audio, "--split-chapters", "-o",
                                    temp / ("c." + codec)});
            ASSERT_EQ(split.exitCode, 0) << split.err;
            std::vector<int64_t> chapterTicks;
            for (const json& seconds : authored["chapters_authored"])
                chapterTicks.push_back(stream_frames::Ticks(seconds.get<double>()));
            std::vector<std::string> offsets;
            const std::vector<std::string> files = FilesOfChapters(temp.path(), "c", "." + codec);
            EXPECT_TRUE(stream_frames::ChaptersStartAtTheirPoints(onDisc, files, chapterTicks, &offsets));
            for (size_t k = 0; k < offsets.size(); ++k)
                std::cout << "[ measure ] " << c.profile << " t" << c.title << " " << codec << " chapter " << k + 2
                          << " ." << codec << " file " << offsets[k] << " from its point\n";
        }

        // One file with marks and a cue sheet.
        const auto marked = Rip({disc, "--title", title, "--audio", audio, "--cue", "-o", temp / "t.flac"});
        ASSERT_EQ(marked.exitCode, 0) << marked.err;
        const json marks = ProbeJson(temp / "t.flac", "-show_chapters")["chapters"];
        const std::vector<double> points = CuePoints(test_support::ReadFile(temp / "t.cue"));
        ASSERT_EQ(marks.size(), count);
        ASSERT_EQ(points.size(), count);
        EXPECT_EQ(points[0], 0);
        for (size_t k = 1; k < count; ++k) {
            const double mark = std::stod(marks[k]["start_time"].get<std::string>());
            EXPECT_NEAR(mark, changes[k], kDecodedTolerance) << "mark " << k + 1;
            EXPECT_NEAR(points[k], changes[k], 1.0 / 75 + kDecodedTolerance) << "cue point " << k + 1;
            measure("mark", k, mark, changes[k]);
            measure("cue point", k, points[k], changes[k]);
        }
    }
}

// A chapter range decoded into one file is its chapters' split files joined,
// sample for sample: cut at the same samples wherever the range begins and
// ends (the NTSC discs' chapter points fall inside AC-3 and MPEG frames). A
// lossy decoder that starts a few frames before the range carries other
// dither and rounding than one that came from the title's start: far below
// what one sample's shift of a tone changes (about 2^17 in 24-bit steps).
TEST_P(ToneCuts, ChapterRangesAreTheirChaptersSplitFilesJoined) {
    const ToneCase& c = GetParam();
    KESTRIN_REQUIRE_DISC(c.profile);
    const std::string disc = DiscFolder(c.profile), title = std::to_string(c.title);
    const json manifest = json::parse(test_support::ReadFile(disc + "/manifest.json"));
    const json& authored = manifest["titles"][c.title - 1];
    if (authored["chapters"].size() < 3) GTEST_SKIP() << "needs three chapters";
    for (size_t i = 0; i < authored["audio"].size(); ++i) {
        const std::string codec = authored["audio"][i]["codec"];
        const std::string audio = std::to_string(i + 1);
        SCOPED_TRACE("audio " + audio + " " + codec);
        TempFolder temp;
        ASSERT_EQ(Rip({disc, "--title", title, "--audio", audio, "--split-chapters", "-o", temp / "c.wav"}).exitCode, 0);
        const std::vector<std::string> files = FilesOfChapters(temp.path(), "c", ".wav");
        ASSERT_GE(files.size(), 3u);
        for (const auto& [range, first, last] : {std::tuple{"2-3", 1, 2}, {"2", 1, 1}, {"1-2", 0, 1}}) {
            SCOPED_TRACE(std::string("--chapters ") + range);
            const auto rip = Rip({disc, "--title", title, "--audio", audio, "--chapters", range, "-o", temp / "r.wav"});
            ASSERT_EQ(rip.exitCode, 0) << rip.err;
            std::string joined;
            for (int k = first; k <= last; ++k) joined += Samples(files[k]);
            const std::string samples = Samples(temp / "r.wav");
            ASSERT_EQ(samples.size(), joined.size());
            int worst = 0;
            for (size_t at = 0; at + 3 <= samples.size(); at += 3) {
                const auto value = [](const std::string& bytes, size_t p) {
                    const int v = static_cast<uint8_t>(bytes[p]) | static_cast<uint8_t>(bytes[p + 1]) << 8 |
                                  static_cast<uint8_t>(bytes[p + 2]) << 16;
                    return v >= 1 << 23 ? v - (1 << 24) : v;
                };
                worst = std::max(worst, std::abs(value(samples, at) - value(joined, at)));
            }
            EXPECT_LE(worst, codec == "lpcm" ? 0 : 1 << 12) << "in 24-bit steps";
            fs::remove(temp / "r.wav");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, ToneCuts,
                         ::testing::Values(ToneCase{"tonepal", 1, "ffmpeg"}, ToneCase{"tonepal", 2, "mplex"},
                                           ToneCase{"tonepal", 3, "two files"}, ToneCase{"tonentsc", 1, "ffmpeg"},
                                           ToneCase{"tonentsc", 2, "mplex"}),
                         [](const auto& info) {
                             // Builds names such as tonepal_title1. googletest allows only
                             // letters, digits and underscores here and needs each name to be
                             // unique, so a profile with other characters would not do.
                             return std::string(info.param.profile) + "_title" + std::to_string(info.param.title);
                         });

}  // namespace
