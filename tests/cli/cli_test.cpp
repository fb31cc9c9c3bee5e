// The kestrin command end to end: the built binary on the sample discs.
#include <corvane/corvane.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "result_messages.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using cli_test::CommandResult;
using cli_test::Environment;
using nlohmann::json;
using test_support::DiscFolder;
using test_support::TempFolder;

// Keeps the machine's own trace switch out of the tests.
Environment QuietEnvironment(const Environment& extra = {}) {
    Environment environment{{"KESTRIN_REGISTRY", "/nonexistent/kestrin-cli-test-registry"}};
    for (const auto& [name, value] : extra) environment[name] = value;
    return environment;
}

CommandResult Kestrin(std::vector<std::string> args, const Environment& extra = {},
                      const std::string& workingFolder = {}) {
    args.insert(args.begin(), KESTRIN_CLI_BINARY);
    return cli_test::RunCommand(args, QuietEnvironment(extra), workingFolder);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

json Manifest(const std::string& profile) {
    std::ifstream in(DiscFolder(profile) + "/manifest.json");
    return json::parse(in);
}

// What ffprobe says about an audio file: its first stream and the format.
json Probe(const std::string& file) {
    std::string out;
    test_support::Run(
        "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bits_per_raw_sample:"
        "stream_tags:format=duration:format_tags -of json '" +
            file + "'",
        &out);
    return out.empty() ? json() : json::parse(out, nullptr, false);
}

double ProbedSeconds(const json& probe) { return std::stod(probe["format"]["duration"].get<std::string>()); }

// A tag regardless of how the container spells its key.
std::string Tag(const json& probe, const std::string& key) {
    for (const char* where : {"format", "streams"}) {
        const json& node = std::string(where) == "format" ? probe["format"] : probe["streams"][0];
        if (!node.contains("tags")) continue;
        for (const auto& [name, value] : node["tags"].items()) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == key) return value.get<std::string>();
        }
    }
    return {};
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char* kCodecNames[][2] = {{"ac3", "AC-3"}, {"mp2", "MPEG audio"}, {"lpcm", "LPCM"}, {"dts", "DTS"}};
std::string CodecName(const std::string& manifestCodec) {
    for (const auto& pair : kCodecNames)
        if (manifestCodec == pair[0]) return pair[1];
    return "?";
}

std::string Iso6392(const std::string& iso6391) {
    static const std::map<std::string, std::string> codes{
        {"en", "eng"}, {"de", "ger"}, {"fr", "fre"}, {"ja", "jpn"}, {"es", "spa"}};
    return codes.count(iso6391) ? codes.at(iso6391) : "und";
}

// --- Arguments ---------------------------------------------------------------

TEST(CliArguments, HelpAndVersionExitZero) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"info", "--help"}, {"locate", "--help"}, {"rip", "--help"}}) {
        const CommandResult result = Kestrin(args);
        EXPECT_EQ(result.exitCode, 0) << args.back();
        EXPECT_NE(result.out.find("Usage:"), std::string::npos) << args.front();
    }
    const CommandResult version = Kestrin({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("kestrin ") + KESTRIN_CLI_VERSION + "\n");
}

TEST(CliArguments, BadArgumentsExitTwoWithAMessage) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string disc = DiscFolder("pal169"), out = temp / "t.flac";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"burn", disc},
        {"info"},
        {"info", disc, "--bogus"},
        {"locate", disc},
        {"locate", disc, "--title", "x"},
        {"locate", disc, "--title", "3"},
        {"locate", disc, "--title", "1", "--chapter", "4"},
        {"rip", disc, "-o", out},
        {"rip", disc, "--title", "1"},
        {"rip", disc, "--title", "0", "-o", out},
        {"rip", disc, "--title", "9", "-o", out},
        {"rip", disc, "--title", "1", "--audio", "1", "--lang", "en", "-o", out},
        {"rip", disc, "--title", "1", "--audio", "5", "-o", out},
        {"rip", disc, "--title", "1", "--lang", "xx", "-o", out},
        {"rip", disc, "--title", "1", "--lang", "es", "-o", out},
        {"rip", disc, "--title", "1", "--chapters", "3-2", "-o", out},
        {"rip", disc, "--title", "1", "--chapters", "2-x", "-o", out},
        {"rip", disc, "--title", "1", "--chapters", "4", "-o", out},
        {"rip", disc, "--title", "1", "--channels", "9", "-o", out},
        {"rip", disc, "--title", "1", "-o", temp / "noextension"},
        {"rip", disc, "--title", "1", "-o", temp.path()},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        const CommandResult result = Kestrin(args);
        EXPECT_EQ(result.exitCode, 2) << shown << "\n" << result.err;
        EXPECT_FALSE(result.err.empty()) << shown;
    }
    EXPECT_TRUE(FilesIn(temp.path()).empty());
}

// --- info ----------------------------------------------------------------------

TEST(CliInfo, JsonAgreesWithTheAuthoredDiscs) {
    for (const std::string profile : {"pal169", "ntsc43", "lpcm96", "split3"}) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        const CommandResult result = Kestrin({"info", "--json", DiscFolder(profile)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const json info = json::parse(result.out);
        const json manifest = Manifest(profile);
        ASSERT_EQ(info["title_count"], manifest["titles"].size());
        ASSERT_EQ(info["titles"].size(), manifest["titles"].size());
        for (size_t t = 0; t < manifest["titles"].size(); ++t) {
            const json& expected = manifest["titles"][t];
            const json& title = info["titles"][t];
            SCOPED_TRACE("title " + std::to_string(t + 1));
            EXPECT_EQ(title["number"], t + 1);
            EXPECT_EQ(title["usable"], !expected["discard"].get<bool>());
            if (expected["discard"].get<bool>()) continue;
            const bool pal = expected["video"]["standard"] == "pal";
            EXPECT_EQ(title["width"], 720);
            EXPECT_EQ(title["height"], pal ? 576 : 480);
            EXPECT_EQ(title["aspect"], expected["video"]["aspect"]);
            EXPECT_NEAR(title["frame_rate"].get<double>(), pal ? 25.0 : 29.97, 0.01);
            EXPECT_NEAR(title["duration_ms"].get<double>(), expected["seconds"].get<double>() * 1000, 100);
            ASSERT_EQ(title["chapters"].size(), expected["chapters"].size());
            for (size_t c = 0; c < expected["chapters"].size(); ++c) {
                EXPECT_EQ(title["chapters"][c]["first_sector"], expected["chapters"][c]["first_sector"]);
                EXPECT_EQ(title["chapters"][c]["last_sector"], expected["chapters"][c]["last_sector"]);
            }
            ASSERT_EQ(title["audio"].size(), expected["audio"].size());
            for (size_t a = 0; a < expected["audio"].size(); ++a) {
                const json& stream = title["audio"][a];
                const json& want = expected["audio"][a];
                EXPECT_EQ(stream["codec"], CodecName(want["codec"]));
                EXPECT_EQ(stream["channels"], want["ifo"]["channels"]);
                EXPECT_EQ(stream["sample_rate"], want["ifo"]["sample_rate"]);
                EXPECT_EQ(stream["iso639_2"], Iso6392(want["lang"]));
                if (want["codec"] == "lpcm")
                    EXPECT_EQ(stream["bits_per_sample"], want["ifo"]["bits"]);
                else
                    EXPECT_TRUE(stream["bits_per_sample"].is_null());
                EXPECT_FALSE(stream["description"].get<std::string>().empty());
            }
            ASSERT_EQ(title["subtitles"].size(), expected["subpictures"].size());
            for (size_t s = 0; s < expected["subpictures"].size(); ++s)
                EXPECT_EQ(title["subtitles"][s]["iso639_2"], Iso6392(expected["subpictures"][s]["lang"]));
        }
    }
}

TEST(CliInfo, TextNamesEveryTitleAndStream) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    const CommandResult result = Kestrin({"info", DiscFolder("ntsc43")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* expected :
         {"Titles: 3", "Title 1: usable", "Title 2: discarded", "Title 3: usable", "720x480", "4:3", "29.97 fps",
          "LPCM, 2 ch, 48000 Hz, 24 bit", "[fre]", "Subtitle streams: 1", "[ger]"})
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
}

TEST(CliInfo, AcceptsTheVideoTsFolderAndADriveLetter) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string expected = Kestrin({"info", "--json", DiscFolder("pal169")}).out;
    json viaVideoTs = json::parse(Kestrin({"info", "--json", DiscFolder("pal169") + "/VIDEO_TS/"}).out);
    EXPECT_EQ(viaVideoTs, json::parse(expected));

    const CommandResult drive = Kestrin({"info", "--json", "q:"}, {{"KESTRIN_DRIVE_Q", DiscFolder("pal169")}});
    ASSERT_EQ(drive.exitCode, 0) << drive.err;
    json viaDrive = json::parse(drive.out);
    EXPECT_EQ(viaDrive["disc"], "q:");
    viaDrive["disc"] = json::parse(expected)["disc"];
    EXPECT_EQ(viaDrive, json::parse(expected));
}

TEST(CliInfo, AFolderThatIsNoDiscGivesOneLine) {
    TempFolder temp;
    fs::create_directories(temp / "VIDEO_TS");
    test_support::WriteFile(temp / "VIDEO_TS/VIDEO_TS.IFO", "not an IFO file");
    for (const std::string& folder : {temp.path(), temp / "missing", std::string("Z:")}) {
        const CommandResult result = Kestrin({"info", folder});
        EXPECT_EQ(result.exitCode, 1) << folder;
        EXPECT_TRUE(result.out.empty()) << folder;
        ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("kestrin: ", 0), 0u) << result.err;
    }
}

TEST(CliInfo, VerboseShowsTheLibraryTrace) {
    KESTRIN_REQUIRE_DISC("pal169");
    const CommandResult quiet = Kestrin({"info", DiscFolder("pal169")});
    EXPECT_EQ(quiet.err.find("Kestrin_Scan...............in"), std::string::npos);
    const CommandResult verbose = Kestrin({"info", "--verbose", DiscFolder("pal169")});
    ASSERT_EQ(verbose.exitCode, 0);
    const std::vector<std::string> lines = Lines(verbose.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Kestrin_Scan...............in"), lines.end()) << verbose.err;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Close out............."), lines.end());
    EXPECT_EQ(verbose.out, quiet.out);
}

// --- locate ----------------------------------------------------------------------

TEST(CliLocate, ChaptersPointAtNavigationPacksAcrossParts) {
    KESTRIN_REQUIRE_DISC("split3");
    const json manifest = Manifest("split3");
    for (int chapter = 0; chapter <= 3; ++chapter) {
        SCOPED_TRACE("chapter " + std::to_string(chapter));
        std::vector<std::string> args = {"locate", DiscFolder("split3"), "--title", "1", "--json"};
        if (chapter) args.insert(args.end(), {"--chapter", std::to_string(chapter)});
        const CommandResult result = Kestrin(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const json located = json::parse(result.out);
        const json& records = located["records"];
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records.front()["role"], "start");
        EXPECT_EQ(records.back()["role"], "end");
        const std::string first = records.front()["file"];
        ASSERT_TRUE(fs::exists(first)) << first;
        std::ifstream vob(first, std::ios::binary);
        vob.seekg(records.front()["offset"].get<std::streamoff>());
        unsigned char pack[18] = {};
        vob.read(reinterpret_cast<char*>(pack), sizeof pack);
        EXPECT_EQ(std::vector<unsigned char>(pack, pack + 4), (std::vector<unsigned char>{0, 0, 1, 0xBA}));
        EXPECT_EQ(std::vector<unsigned char>(pack + 14, pack + 18), (std::vector<unsigned char>{0, 0, 1, 0xBB}));
    }
    // Chapter 2 starts in part 1 and is cut in the middle: part 2 holds its end.
    const json second =
        json::parse(Kestrin({"locate", DiscFolder("split3"), "--title", "1", "--chapter", "2", "--json"}).out);
    ASSERT_EQ(second["records"].size(), 2u);
    EXPECT_NE(second["records"][0]["file"], second["records"][1]["file"]);
    const uint64_t start = manifest["titles"][0]["chapters"][1]["first_sector"].get<uint64_t>() * 2048;
    EXPECT_EQ(second["records"][0]["offset"], start);
    EXPECT_EQ(second["start_time"], "0:00:07");
}

TEST(CliLocate, TextShowsFilesOffsetsAndStartTime) {
    KESTRIN_REQUIRE_DISC("split3");
    const CommandResult result = Kestrin({"locate", DiscFolder("split3"), "--title", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Title 1 starts at 0:00:00 into "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("VTS_01_1.VOB  start at byte 0"), std::string::npos) << result.out;
    // split3 is cut inside title 1's second chapter: the title ends in part 2.
    EXPECT_NE(result.out.find("VTS_01_2.VOB  end at byte "), std::string::npos) << result.out;
}

// --- rip -------------------------------------------------------------------------

TEST(CliRip, EveryCodecToFlac) {
    KESTRIN_REQUIRE_DISC("pal169");
    const json manifest = Manifest("pal169");
    const json& audio = manifest["titles"][0]["audio"];
    TempFolder temp;
    for (size_t a = 0; a < audio.size(); ++a) {
        const std::string codec = audio[a]["codec"];
        SCOPED_TRACE(codec);
        // A relative -o: the command makes it absolute for the library.
        const CommandResult result = Kestrin(
            {"rip", DiscFolder("pal169"), "--title", "1", "--audio", std::to_string(a + 1), "-o", codec + ".flac"}, {},
            temp.path());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "Wrote " + (temp / (codec + ".flac")) + "\n");
        const json probe = Probe(temp / (codec + ".flac"));
        ASSERT_FALSE(probe.is_null());
        EXPECT_EQ(probe["streams"][0]["codec_name"], "flac");
        EXPECT_EQ(probe["streams"][0]["channels"], audio[a]["channels"]);
        EXPECT_NEAR(ProbedSeconds(probe), manifest["titles"][0]["seconds"].get<double>(), 0.3);
        EXPECT_EQ(Tag(probe, "album"), "Title 1");
        EXPECT_EQ(Tag(probe, "language"), Iso6392(audio[a]["lang"]));
    }
}

TEST(CliRip, LpcmTwentyFourBitStaysTwentyFourBit) {
    KESTRIN_REQUIRE_DISC("lpcm96");
    TempFolder temp;
    const CommandResult result =
        Kestrin({"rip", DiscFolder("lpcm96"), "--title", "1", "--lang", "ger", "-o", temp / "hi.flac"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json probe = Probe(temp / "hi.flac");
    EXPECT_EQ(probe["streams"][0]["bits_per_raw_sample"], "24");
    EXPECT_EQ(probe["streams"][0]["sample_rate"], "96000");
}

TEST(CliRip, BitrateAndChannelsReachTheEncoder) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // Stream 1 is 5.1 AC-3.
    const CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1", "--channels",
                                          "1", "--bitrate", "96", "-o", temp / "mono.mp3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string out;
    test_support::Run("ffprobe -v error -show_entries stream=channels,bit_rate -of json '" + (temp / "mono.mp3") + "'",
                      &out);
    const json probe = json::parse(out);
    EXPECT_EQ(probe["streams"][0]["channels"], 1);
    EXPECT_EQ(probe["streams"][0]["bit_rate"], "96000");
}

TEST(CliRip, LangPicksTheFirstStreamOfThatLanguage) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // pal169's title 1: 1 eng AC-3, 2 ger MPEG, 3 fre LPCM, 4 jpn DTS.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de", "mp2"}, {"ger", "mp2"}, {"DEU", "mp2"}, {"ja", "dts"}, {"fra", "wav"}};
    for (const auto& [code, expectedCodec] : cases) {
        SCOPED_TRACE(code);
        // A stream copy shows which stream was taken without decoding it.
        const std::string extension = expectedCodec == "wav" ? ".wav" : "." + expectedCodec;
        const std::string out = temp / (code + extension);
        const CommandResult result =
            Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1", "--lang", code, "-o", out});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const json probe = Probe(out);
        const std::string codecName = probe["streams"][0]["codec_name"];
        if (expectedCodec == "wav")
            EXPECT_EQ(codecName.rfind("pcm_", 0), 0u) << codecName;
        else
            EXPECT_EQ(codecName, expectedCodec);
    }
}

TEST(CliRip, SplitChaptersWritesOneTaggedFilePerChapter) {
    KESTRIN_REQUIRE_DISC("pal169");
    const json manifest = Manifest("pal169");
    TempFolder temp;
    const CommandResult result = Kestrin(
        {"rip", DiscFolder("pal169"), "--title", "2", "--audio", "3", "--split-chapters", "-o", temp / "t2.flac"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(FilesIn(temp.path()), (std::vector<std::string>{"t2-01.flac", "t2-02.flac", "t2-03.flac"}));
    double total = 0;
    for (int chapter = 1; chapter <= 3; ++chapter) {
        SCOPED_TRACE(chapter);
        const std::string file = temp / ("t2-0" + std::to_string(chapter) + ".flac");
        EXPECT_NE(result.out.find("Wrote " + file + "\n"), std::string::npos);
        const json probe = Probe(file);
        // Vorbis comments keep the total in a field of its own.
        EXPECT_EQ(Tag(probe, "track"), std::to_string(chapter));
        EXPECT_EQ(Tag(probe, "tracktotal"), "3");
        EXPECT_EQ(Tag(probe, "album"), "Title 2");
        EXPECT_EQ(Tag(probe, "title"), "Chapter " + std::to_string(chapter));
        EXPECT_EQ(Tag(probe, "language"), "fre");
        // Audio packs run ahead of and behind the video that bounds a
        // chapter, so one chapter's audio is only roughly its length...
        EXPECT_NEAR(ProbedSeconds(probe), manifest["titles"][1]["chapters"][chapter - 1]["seconds"].get<double>(), 0.6);
        total += ProbedSeconds(probe);
    }
    // ...but together the chapters are the title.
    EXPECT_NEAR(total, manifest["titles"][1]["seconds"].get<double>(), 0.05);
    // A range splits too, keeping the chapters' own numbers.
    TempFolder range;
    ASSERT_EQ(Kestrin({"rip", DiscFolder("pal169"), "--title", "2", "--chapters", "2-3", "--split-chapters", "-o",
                       range / "r.mp3"})
                  .exitCode,
              0);
    EXPECT_EQ(FilesIn(range.path()), (std::vector<std::string>{"r-02.mp3", "r-03.mp3"}));
    const json third = Probe(range / "r-03.mp3");
    EXPECT_EQ(Tag(third, "track"), "3/3");
    EXPECT_EQ(Tag(third, "language"), "eng");
}

TEST(CliRip, AnExistingDestinationIsKeptUnlessForced) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string out = temp / "song.flac";
    test_support::WriteFile(out, "an older file");
    const std::vector<std::string> rip = {"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1", "-o", out};

    CommandResult first = Kestrin(rip);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out.rfind("Wrote " + (temp / "song_.flac") + " (", 0), 0u) << first.out;
    CommandResult second = Kestrin(rip);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.rfind("Wrote " + (temp / "song__.flac") + " (", 0), 0u) << second.out;
    EXPECT_EQ(test_support::ReadFile(out), "an older file");
    EXPECT_EQ(Probe(temp / "song__.flac")["streams"][0]["codec_name"], "flac");

    std::vector<std::string> forced = rip;
    forced.push_back("--force");
    CommandResult third = Kestrin(forced);
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(third.out, "Wrote " + out + " (replaced the existing file)\n");
    EXPECT_EQ(Probe(out)["streams"][0]["codec_name"], "flac");
    EXPECT_EQ(FilesIn(temp.path()), (std::vector<std::string>{"song.flac", "song_.flac", "song__.flac"}));
}

TEST(CliRip, AFailedRipNamesTheCodeAndExitsOne) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // An extension no converter writes.
    const CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "-o", temp / "a.xyz"});
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex("^kestrin: rip failed: .*\\(0x[0-9A-F]{8}\\)$")))
        << lines.back();
    EXPECT_TRUE(FilesIn(temp.path()).empty());
}

TEST(CliRip, PlainProgressLinesEveryTenPercent) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "-o", temp / "p.flac"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> expected;
    for (int p = 0; p <= 100; p += 10)
        expected.push_back("kestrin: " + std::to_string(p) + "% " + (p <= 50 ? "extracting" : "converting"));
    EXPECT_EQ(Lines(result.err), expected);
}

// --- On a terminal -------------------------------------------------------------

std::vector<std::string> RipOnTerminal(const std::string& out) {
    return {KESTRIN_CLI_BINARY, "rip", DiscFolder("pal169"), "--title", "1", "--audio", "1", "-o", out};
}

Environment SlowedDown(int delayMs) {
    return QuietEnvironment({{"KESTRIN_CLI_PROGRESS_DELAY_MS", std::to_string(delayMs)}});
}

bool Shows(const std::string& output, const std::string& phase, int minPercent, int maxPercent) {
    const std::regex bar("(\\d+)% \\[[#-]+\\] " + phase);
    for (auto it = std::sregex_iterator(output.begin(), output.end(), bar); it != std::sregex_iterator(); ++it) {
        const int percent = std::stoi((*it)[1]);
        if (percent >= minPercent && percent <= maxPercent) return true;
    }
    return false;
}

TEST(CliTerminal, OneBarRedrawnInPlaceAFewTimesASecond) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const auto started = std::chrono::steady_clock::now();
    cli_test::TerminalSession session(RipOnTerminal(temp / "bar.flac"), SlowedDown(10));
    ASSERT_EQ(session.WaitExit(std::chrono::seconds(60)), 0) << session.output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string& output = session.output();
    const size_t redraws = static_cast<size_t>(std::count(output.begin(), output.end(), '\r')) -
                           static_cast<size_t>(std::count(output.begin(), output.end(), '\n'));
    // About a hundred new percents, 10 ms each.
    EXPECT_GE(seconds, 0.7);
    EXPECT_GE(redraws, 3u);
    EXPECT_LE(redraws, static_cast<size_t>(seconds * 5) + 4) << "in " << seconds << " s";
    EXPECT_TRUE(Shows(output, "extracting", 1, 49)) << output;
    EXPECT_TRUE(Shows(output, "converting", 51, 99)) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\\d+\\.\\dx  \\d+:\\d\\d left"))) << output;
    // The line is cleared after each redraw and ends once, before the result.
    EXPECT_NE(output.find("\x1b[K"), std::string::npos);
    EXPECT_NE(output.find("100% [########################] converting"), std::string::npos) << output;
    EXPECT_NE(output.find("Wrote " + (temp / "bar.flac")), std::string::npos);
}

struct ControlCase {
    const char* phase;
    int minPercent, maxPercent;
};
const ControlCase kPhases[] = {{"extracting", 5, 45}, {"converting", 55, 95}};

TEST(CliTerminal, CtrlCStopsEitherPhaseWithoutAPartialFile) {
    KESTRIN_REQUIRE_DISC("pal169");
    for (const ControlCase& phase : kPhases) {
        SCOPED_TRACE(phase.phase);
        TempFolder temp, tmpdir;
        Environment environment = SlowedDown(40);
        environment["TMPDIR"] = tmpdir.path();
        cli_test::TerminalSession session(RipOnTerminal(temp / "stop.flac"), environment);
        ASSERT_TRUE(session.WaitFor(
            [&](const std::string& out) { return Shows(out, phase.phase, phase.minPercent, phase.maxPercent); },
            std::chrono::seconds(30)))
            << session.output();
        session.Type("\x03");
        EXPECT_EQ(session.WaitExit(std::chrono::seconds(10)), 130) << session.output();
        EXPECT_NE(session.output().find("kestrin: stopped"), std::string::npos) << session.output();
        EXPECT_TRUE(FilesIn(temp.path()).empty());
        // Nor is the intermediate file left behind.
        EXPECT_TRUE(FilesIn(tmpdir.path()).empty());
    }
}

TEST(CliTerminal, CtrlZPausesAndContinueFinishes) {
    KESTRIN_REQUIRE_DISC("pal169");
    for (const ControlCase& phase : kPhases) {
        SCOPED_TRACE(phase.phase);
        TempFolder temp;
        cli_test::TerminalSession session(RipOnTerminal(temp / "pause.flac"), SlowedDown(20));
        ASSERT_TRUE(session.WaitFor(
            [&](const std::string& out) { return Shows(out, phase.phase, phase.minPercent, phase.maxPercent); },
            std::chrono::seconds(30)));
        const size_t seenBeforePause = session.output().size();
        session.Type("\x1a");
        ASSERT_TRUE(session.WaitStopped(std::chrono::seconds(10))) << session.output();
        // What it drew before it stopped may still be on its way.
        session.WaitFor([](const std::string&) { return false; }, std::chrono::milliseconds(150));
        EXPECT_NE(session.output().find("paused", seenBeforePause), std::string::npos) << session.output();
        const size_t seenWhileStopped = session.output().size();
        session.WaitFor([](const std::string&) { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(session.output().size(), seenWhileStopped);
        EXPECT_FALSE(fs::exists(temp / "pause.flac"));
        session.Continue();
        EXPECT_EQ(session.WaitExit(std::chrono::seconds(60)), 0) << session.output();
        EXPECT_EQ(Probe(temp / "pause.flac")["streams"][0]["codec_name"], "flac");
    }
}

// --- The command as a host ---------------------------------------------------------

// Discs are read only through libkestrin.so's exports, and conversions are
// the library's business but for one: the chapter files it ripped go to the
// converter's AudioConvertChapters, to be decoded as one stream. Control
// calls still go through the library, which hands them on.
TEST(CliHost, ReadsDiscsOnlyThroughTheLibrary) {
    std::string needed, undefined;
    test_support::Run(std::string("readelf -d '") + KESTRIN_CLI_BINARY + "'", &needed);
    test_support::Run(std::string("nm -D --undefined-only '") + KESTRIN_CLI_BINARY + "'", &undefined);
    EXPECT_NE(needed.find("[libkestrin.so"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libdvdread"), std::string::npos) << needed;
    EXPECT_FALSE(std::regex_search(undefined, std::regex("\\bAudio(Convert|Stop|Pause|ReStart)\\b"))) << undefined;
    EXPECT_TRUE(std::regex_search(undefined, std::regex("\\bAudioConvertChapters\\b"))) << undefined;
    EXPECT_TRUE(std::regex_search(undefined, std::regex("\\bKestrin_VobToAudio\\b"))) << undefined;
}

// --- Messages ----------------------------------------------------------------------

// Every result code in the public headers has a message of its own.
TEST(CliMessages, EveryResultCodeHasItsOwnLine) {
    const std::regex define("#define ((KESTRIN_E|CORVANE_ERR)_\\w+)\\s+(0x[0-9A-Fa-f]+)u");
    std::set<std::string> messages;
    int codes = 0;
    for (const char* header : {KESTRIN_PUBLIC_HEADER, CORVANE_PUBLIC_HEADER}) {
        const std::string text = test_support::ReadFile(header);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), define); it != std::sregex_iterator(); ++it) {
            const uint32_t code = static_cast<uint32_t>(std::stoul((*it)[3], nullptr, 16));
            const std::string message = cli::DescribeResult(code);
            char hex[16];
            std::snprintf(hex, sizeof hex, "(0x%08X)", code);
            EXPECT_NE(message.find(hex), std::string::npos) << (*it)[1];
            for (const char* group :
                 {"damaged or unexpected disc data", "bad argument or out of range", "file error", "unknown error"})
                EXPECT_NE(message.rfind(group, 0), 0u) << (*it)[1] << " has no message of its own";
            EXPECT_EQ(message.find('\n'), std::string::npos);
            ++codes;
        }
    }
    EXPECT_GT(codes, 30);
    EXPECT_TRUE(cli::IsStopResult(KESTRIN_E_STOPPED));
    EXPECT_TRUE(cli::IsStopResult(KESTRIN_E_STOPPED_WHILE_PAUSED));
    EXPECT_TRUE(cli::IsStopResult(CORVANE_ERR_STOPPED));
    EXPECT_EQ(cli::DescribeResult(0x1234B004u), "file error (0x1234B004)");
}

}  // namespace
