// The kestrin command end to end: the built binary on the sample discs.
#include <corvane/corvane.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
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
#include "interface/engine.h"
#include "workflow/planner.h"
#include "workflow/rip_run.h"
#include "workflow/plan_json.h"
#include "workflow/result_messages.h"
#include "workflow/source_kind.h"
#include "tests/support/disc_copies.h"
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
    // The registry variable is set first and the entries of extra are laid over it with
    // operator[], so a test that passes KESTRIN_REGISTRY itself wins over this default. The path
    // lies below /nonexistent, so the runs do not depend on a registry of the machine.
    Environment environment{{"KESTRIN_REGISTRY", "/nonexistent/kestrin-cli-test-registry"}};
    for (const auto& [name, value] : extra) environment[name] = value;
    return environment;
}

// Runs the built binary and waits for its result. args is taken by value because the binary's path
// is inserted in front, so a caller can pass the same vector again, as the --force and --keep-both
// tests do. Tests with a relative -o, or with none, must pass workingFolder, or their files land
// in the folder the tests were started from.
CommandResult Kestrin(std::vector<std::string> args, const Environment& extra = {},
                      const std::string& workingFolder = {}) {
    args.insert(args.begin(), KESTRIN_CLI_BINARY);
    return cli_test::RunCommand(args, QuietEnvironment(extra), workingFolder);
}

// Splits at newlines with getline, so a final newline adds no empty entry: "a\nb\n" gives two
// lines and empty text gives none, while a blank line in the middle counts. The checks for a
// one-line message depend on this, since a size of 1 then means exactly one line was printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads the description of a sample disc that the expected values come from. json::parse throws on
// input that is not JSON, so tests first make sure that the disc exists, with KESTRIN_REQUIRE_DISC
// or DiscExists.
json Manifest(const std::string& profile) {
    std::ifstream in(DiscFolder(profile) + "/manifest.json");
    return json::parse(in);
}

// What ffprobe says about an audio file: its first stream and the format.
json Probe(const std::string& file) {
    // The name goes to a shell inside single quotes, so that spaces and most special characters in
    // a temporary path reach ffprobe as they are. With -v error ffprobe keeps its banner to
    // itself.
    std::string out;
    test_support::Run(
        "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bits_per_raw_sample:"
        "stream_tags:format=duration:format_tags -of json '" +
            file + "'",
        &out);
    // No output at all gives a null value, which a caller can test with is_null. Output that is
    // not JSON gives a discarded value instead of an exception, because the last argument of parse
    // turns exceptions off.
    return out.empty() ? json() : json::parse(out, nullptr, false);
}

// ffprobe writes the duration as a JSON string such as "12.345", so it is fetched as text and then
// converted. Asking the JSON value for a double directly would throw.
double ProbedSeconds(const json& probe) { return std::stod(probe["format"]["duration"].get<std::string>()); }

// A tag regardless of how the container spells its key.
std::string Tag(const json& probe, const std::string& key) {
    // Containers differ in where they keep their tags: Ogg has them on the stream, FLAC and MP3 on
    // the format. Both places are searched, the format first, so its value wins if both carry the
    // key.
    for (const char* where : {"format", "streams"}) {
        const json& node = std::string(where) == "format" ? probe["format"] : probe["streams"][0];
        // node is const, and operator[] on a const JSON object must not be used with a key that is
        // absent, so contains has to come before the access.
        if (!node.contains("tags")) continue;
        for (const auto& [name, value] : node["tags"].items()) {
            std::string lower = name;
            // Only the file's spelling is lowered, so key must be given in lower case. The cast to
            // unsigned char is needed because tolower is undefined for negative values, which a
            // plain char can hold for bytes above 127.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == key) return value.get<std::string>();
        }
    }
    // An absent tag comes back as an empty string, so a comparison with the expected value fails
    // with a readable message instead of an exception.
    return {};
}

// Names the direct entries of a folder, whatever their kind: files, folders and FIFOs alike. A
// directory iterator promises no order, so the names are sorted bytewise to be comparable with a
// literal list. That puts "t2-03.flac" before "t2.m3u", because '-' (0x2D) is below '.' (0x2E).
// The iterator throws if the folder does not exist.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Pairs of the manifest's codec word and the name that info prints. A new codec on a sample disc
// needs a row here, or CodecName answers "?" and the comparison in the info test fails.
const char* kCodecNames[][2] = {{"ac3", "AC-3"}, {"mp2", "MPEG audio"}, {"lpcm", "LPCM"}, {"dts", "DTS"}};
std::string CodecName(const std::string& manifestCodec) {
    for (const auto& pair : kCodecNames)
        if (manifestCodec == pair[0]) return pair[1];
    return "?";
}

// Gives the three-letter code that the command prints for a manifest's two-letter one. German and
// French use the bibliographic forms "ger" and "fre", not "deu" and "fra". A code outside the
// table, the empty one included, becomes "und", the standard's code for an undetermined language.
std::string Iso6392(const std::string& iso6391) {
    static const std::map<std::string, std::string> codes{
        {"en", "eng"}, {"de", "ger"}, {"fr", "fre"}, {"ja", "jpn"}, {"es", "spa"}};
    return codes.count(iso6391) ? codes.at(iso6391) : "und";
}

// --- Arguments ---------------------------------------------------------------

TEST(CliArguments, HelpAndVersionExitZero) {
    // Runs --help alone and after each of the four commands. The text has to be on standard output
    // with exit code 0, which keeps a request for help apart from an empty command line, a usage
    // error with code 2 in the next test.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"info", "--help"}, {"locate", "--help"}, {"rip", "--help"},
          {"verify", "--help"}}) {
        const CommandResult result = Kestrin(args);
        EXPECT_EQ(result.exitCode, 0) << args.back();
        EXPECT_NE(result.out.find("Usage:"), std::string::npos) << args.front();
    }
    const CommandResult version = Kestrin({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The whole output is compared, so neither a banner nor a second line may join the version.
    EXPECT_EQ(version.out, std::string("kestrin ") + KESTRIN_CLI_VERSION + "\n");
}

// Goes through command lines that must be refused with code 2 and a single line on standard error.
// Some are wrong by themselves, such as an unknown command. Others are wrong only for this disc:
// title 3, chapter 4 and stream 5 lie one past what pal169 offers, and Spanish is a language its
// first title does not have.
TEST(CliArguments, BadArgumentsExitTwoWithAMessage) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // out is a destination the command would accept, so a refusal of a case that uses it has to
    // come from the argument under test.
    const std::string disc = DiscFolder("pal169"), out = temp / "t.flac";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"burn", disc},
        {"info"},
        {"info", disc, "--bogus"},
        {"locate", disc},
        {"locate", disc, "--title", "x"},
        {"locate", disc, "--title", "0"},
        {"locate", disc, "--title", "3"},
        {"locate", disc, "--title", "1", "--chapter", "4"},
        {"rip", disc, "--title", "0", "-o", out},
        {"rip", disc, "--title", "1,x", "-o", out},
        {"rip", disc, "--title", "1", "--chapters", "1", "--title", "2", "-o", out},
        {"rip", disc, "--title", "1-2", "--chapters", "1", "-o", out},
        {"rip", disc, "--audio", "1-9", "-o", out},
        {"rip", disc, "--all-audio", "--audio", "1", "-o", out},
        {"rip", disc, "--force", "--keep-both", "-o", out},
        {"rip", disc, "--progress", "xml", "-o", out},
        {"rip", disc, "--bitrate", "0", "-o", temp / "t.mp3"},
        {"rip", disc, "--quiet", "-v", "-o", out},
        {"rip", disc, "--title", "9", "-o", out},
        {"rip", disc, "--title", "1", "--audio", "1", "--lang", "en", "-o", out},
        {"rip", disc, "--title", "1", "--audio", "5", "-o", out},
        {"rip", disc, "--title", "1", "--lang", "xx", "-o", out},
        {"rip", disc, "--title", "1", "--lang", "es", "-o", out},
        {"rip", disc, "--title", "1", "--chapters", "3-2", "-o", out},
        {"rip", disc, "--title", "1", "--chapters", "2-x", "-o", out},
        {"rip", disc, "--title", "1", "--chapters", "4", "-o", out},
        {"rip", disc, "--title", "1", "--channels", "9", "-o", out},
        {"rip", disc, "--title", "1", "--channels", "0", "-o", out},
        {"rip", disc, "--title", "1", "-o", temp / "noextension"},
        {"rip", disc, "--title", "1", "-o", temp.path()},
    };
    // shown collects the command line for the failure messages, since the cases carry no names of
    // their own.
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        // The temporary folder is also the working folder. A case that wrongly began to rip
        // without -o would write there, where the check after the loop sees it.
        const CommandResult result = Kestrin(args, {}, temp.path());
        EXPECT_EQ(result.exitCode, 2) << shown << "\n" << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << shown << "\n" << result.err;
        // Ranges are said in words, never as the limits of a number type.
        EXPECT_FALSE(std::regex_search(result.err, std::regex("\\d{12,}"))) << result.err;
    }
    // One look after all the cases is enough: a refused command line may create neither the output
    // file nor a folder, so the folder has to be as empty as it was at the start.
    EXPECT_TRUE(FilesIn(temp.path()).empty());
}

// --- info ----------------------------------------------------------------------

TEST(CliInfo, JsonAgreesWithTheAuthoredDiscs) {
    // A sample disc that is not there is passed over with continue, not with a skip, so the other
    // profiles are still compared.
    for (const std::string profile : {"pal169", "ntsc43", "lpcm96", "split3"}) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        const CommandResult result = Kestrin({"info", "--json", DiscFolder(profile)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const json info = json::parse(result.out);
        const json manifest = Manifest(profile);
        // Both counts are asserted, not merely expected, because the loop below indexes the two
        // arrays side by side and reading past the end of a const JSON array is undefined.
        ASSERT_EQ(info["title_count"], manifest["titles"].size());
        ASSERT_EQ(info["titles"].size(), manifest["titles"].size());
        for (size_t t = 0; t < manifest["titles"].size(); ++t) {
            const json& expected = manifest["titles"][t];
            const json& title = info["titles"][t];
            SCOPED_TRACE("title " + std::to_string(t + 1));
            EXPECT_EQ(title["number"], t + 1);
            // usable is the opposite of the manifest's discard. A discarded title is checked no
            // further here, because picture, chapters and streams are compared for usable titles;
            // its length and reason have a test of their own below.
            EXPECT_EQ(title["usable"], !expected["discard"].get<bool>());
            if (expected["discard"].get<bool>()) continue;
            const bool pal = expected["video"]["standard"] == "pal";
            EXPECT_EQ(title["width"], 720);
            EXPECT_EQ(title["height"], pal ? 576 : 480);
            EXPECT_EQ(title["aspect"], expected["video"]["aspect"]);
            // The tolerance of 0.01 accepts the exact NTSC rate, 30000/1001 or about 29.97003, as
            // well as a rounded 29.97, and still tells it from 30.
            EXPECT_NEAR(title["frame_rate"].get<double>(), pal ? 25.0 : 29.97, 0.01);
            // The manifest counts in seconds and info in milliseconds, hence the factor of 1000.
            // The 100 ms of slack cover lengths that are stored to a whole frame, 40 ms for PAL.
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
                // Only LPCM has a sample depth of its own to report. For the other codecs the
                // field must still be there and hold null, so a script can read it without first
                // asking for the codec.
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

// The strings are looked for anywhere in the text, so this checks that each one is shown but
// neither their order nor the title they stand under. The test of the bitrates below ties a stream
// line to its title.
TEST(CliInfo, TextNamesEveryTitleAndStream) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    const CommandResult result = Kestrin({"info", DiscFolder("ntsc43")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* expected :
         {"Titles: 3", "Title 1: usable", "Title 2: discarded", "Title 3: usable", "720x480", "4:3", "29.97 fps",
          "LPCM, 2 ch, 48000 Hz, 24 bit", "[fre]", "Subtitle streams: 1", "[ger]"})
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
}

// What ffprobe finds in a title's VOB data from its first sector on: each
// audio stream's bit_rate in kbit/s by ffprobe's id (the sub-stream id, or
// 0x100 + the MPEG audio stream id).
std::map<int, int> ProbedBitrates(const std::string& root, uint32_t title) {
    // The start of the title comes from the library directly, not from the command under test. On
    // failure the map is empty, and the caller's assertion on the stream id then reports it.
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(root);
    if (!disc) return {};
    disc->Scan();
    std::vector<VobLocation> located;
    if (disc->Locate(title, 0, &located) != KESTRIN_OK || located.empty()) return {};
    std::string parts;
    // tail -c +N counts bytes from 1, hence the added 1: position 0 becomes +1 and passes the
    // whole file. The position is widened to 64 bits before the addition, so it cannot wrap. The
    // commands run one after another inside braces, so ffprobe sees their output as one stream, of
    // which head passes at most 8,000,000 bytes.
    for (const VobLocation& part : located)
        parts += "tail -c +" + std::to_string(static_cast<uint64_t>(part.dwPos) + 1) + " '" + part.szSour + "'; ";
    std::string out;
    test_support::Run("{ " + parts + "} 2>/dev/null | head -c 8000000 | "
                      "ffprobe -v error -select_streams a -show_entries stream=id,bit_rate -of json -",
                      &out);
    std::map<int, int> rates;
    const json probe = json::parse(out, nullptr, false);
    // Text that does not parse gives a discarded value, which is no object, so broken or empty
    // ffprobe output leads to an empty map rather than an exception.
    if (!probe.is_object() || !probe.contains("streams")) return rates;
    // ffprobe writes both fields as strings. The id is hexadecimal, and base 16 accepts its
    // prefix, so "0x80" becomes 128. The rate is in bit/s, and a "bit_rate" of "448000" becomes
    // 448. A stream without either field is left out of the map.
    for (const json& stream : probe["streams"])
        if (stream.contains("id") && stream.contains("bit_rate"))
            rates[std::stoi(stream["id"].get<std::string>(), nullptr, 16)] =
                std::stoi(stream["bit_rate"].get<std::string>()) / 1000;
    return rates;
}

// Every audio stream of every usable title of every sample disc: the
// bitrate info shows, in the JSON and in the text, is what ffprobe reads
// from the same VOB data (LPCM's as rate x bits x channels, as ffprobe
// computes it).
TEST(CliInfo, BitratesAgreeWithFfprobe) {
    // Counts the streams compared. Profiles that are not there are passed over, so without the
    // check at the end the test would pass having compared nothing.
    int compared = 0;
    for (const std::string profile :
         {"pal169", "ntsc43", "lpcm96", "split3", "multi5", "shortchap", "tonepal", "tonentsc"}) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        const std::string videoTs = DiscFolder(profile) + "/VIDEO_TS";
        const CommandResult result = Kestrin({"info", "--json", videoTs});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const CommandResult text = Kestrin({"info", videoTs});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        const json info = json::parse(result.out);
        for (const json& title : info["titles"]) {
            if (!title["usable"].get<bool>()) continue;
            const uint32_t number = title["number"].get<uint32_t>();
            SCOPED_TRACE("title " + std::to_string(number));
            const std::map<int, int> probed = ProbedBitrates(videoTs, number);
            // The search for a stream's line starts at this heading, so an equal line under an
            // earlier title cannot stand in for it.
            const size_t heading = text.out.find("Title " + std::to_string(number) + ": ");
            ASSERT_NE(heading, std::string::npos);
            for (const json& stream : title["audio"]) {
                SCOPED_TRACE("stream " + stream["number"].dump());
                const int sub = std::stoi(stream["substream_id"].get<std::string>(), nullptr, 16);
                // Translates the command's two ids into ffprobe's one. Streams inside private
                // stream 1 (0xBD) go by their sub-stream id, so 0x80 stays 0x80. For the others
                // 0x100 is added, so 0xC0 becomes 0x1C0.
                const int id = stream["stream_id"] == "0xBD" ? sub : 0x100 + sub;
                ASSERT_TRUE(probed.count(id)) << "ffprobe found no stream " << std::hex << id;
                ASSERT_TRUE(stream.contains("bitrate_kbps")) << stream;
                EXPECT_EQ(stream["bitrate_kbps"], probed.at(id));
                char line[160];
                // Builds the complete line from the JSON fields, with a newline at both ends so
                // that only a whole line matches. The depth part, such as ", 24 bit", comes from a
                // temporary string whose c_str() stays valid until the end of this statement.
                // Taken out into a const char* of its own, it would dangle.
                std::snprintf(line, sizeof line, "\n    %2d  %s, %d ch, %d Hz%s, %d kbit/s, %s [%s]\n",
                              stream["number"].get<int>(), stream["codec"].get<std::string>().c_str(),
                              stream["channels"].get<int>(), stream["sample_rate"].get<int>(),
                              stream["bits_per_sample"].is_null()
                                  ? ""
                                  : (", " + stream["bits_per_sample"].dump() + " bit").c_str(),
                              stream["bitrate_kbps"].get<int>(), stream["language"].get<std::string>().c_str(),
                              stream["iso639_2"].get<std::string>().c_str());
                EXPECT_NE(text.out.find(line, heading), std::string::npos) << line << text.out;
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 30);
}

TEST(CliInfo, DiscardedTitlesSayHowLongAndWhy) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    const json manifest = Manifest("ntsc43");
    // States what the test relies on: title 2 of this disc is one the scan discards. If the sample
    // disc changes, the test stops here and not at a puzzling comparison further down.
    ASSERT_TRUE(manifest["titles"][1]["discard"].get<bool>());
    const json info = json::parse(Kestrin({"info", "--json", DiscFolder("ntsc43")}).out);
    const json& discarded = info["titles"][1]["discarded"];
    EXPECT_NEAR(discarded["duration_ms"].get<double>(), manifest["titles"][1]["seconds"].get<double>() * 1000, 100);
    EXPECT_EQ(discarded["reason"], "shorter than 10 s");
    // A usable title must not have the "discarded" object at all, not even an empty one, so its
    // presence alone tells the two kinds apart.
    EXPECT_FALSE(info["titles"][0].contains("discarded"));
    EXPECT_NE(Kestrin({"info", DiscFolder("ntsc43")}).out.find("Title 2: discarded (title set 1): 0:00:06.0"),
              std::string::npos);

    // A title set whose IFO is cut short: both of its titles are discarded,
    // with no length and a reason, and the other title set is unharmed.
    TempFolder disc;
    fs::create_directories(disc / "VIDEO_TS");
    // Copies every file that is not a VOB, and of the VOBs only those of title set 2. The
    // navigation of title set 1 is about to be cut, so its large VOBs are not needed. rfind with
    // position 0 tests for a prefix.
    for (const auto& entry : fs::directory_iterator(DiscFolder("ntsc43") + "/VIDEO_TS"))
        if (entry.path().extension() != ".VOB" || entry.path().filename().string().rfind("VTS_02", 0) == 0)
            fs::copy_file(entry.path(), disc / ("VIDEO_TS/" + entry.path().filename().string()));
    // The BUP is the backup copy of the IFO on a DVD, so both are cut. With only the IFO damaged,
    // a reader could take the same data from the backup and the titles would not be lost.
    fs::resize_file(disc / "VIDEO_TS/VTS_01_0.IFO", 300);
    fs::resize_file(disc / "VIDEO_TS/VTS_01_0.BUP", 300);
    const CommandResult damaged = Kestrin({"info", "--json", disc.path()});
    // One title set that cannot be read does not make info fail: the exit code stays 0 and the
    // damage is told title by title.
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
    const json titles = json::parse(damaged.out)["titles"];
    for (int t : {0, 1}) {
        EXPECT_TRUE(titles[t]["discarded"]["duration_ms"].is_null()) << titles[t];
        EXPECT_EQ(titles[t]["discarded"]["reason"], "its title set's navigation file cannot be read");
    }
    // Title 3 belongs to title set 2, whose navigation files and VOBs were copied whole.
    EXPECT_TRUE(titles[2]["usable"].get<bool>());

    // The same title set's navigation files as FIFOs that nobody writes:
    // nothing may open them (an open would wait for ever), and info ends at
    // once with the same verdict.
    for (const char* name : {"VIDEO_TS/VTS_01_0.IFO", "VIDEO_TS/VTS_01_0.BUP"}) {
        // mkfifo fails if the name exists, so the cut file has to go first.
        fs::remove(disc / name);
        ASSERT_EQ(::mkfifo((disc / name).c_str(), 0600), 0);
    }
    const auto started = std::chrono::steady_clock::now();
    // RunCommand is called directly because Kestrin has no parameter for a time limit. The 20
    // seconds given here lie above the 10 seconds expected below, so a slow run is reported by the
    // comparison of the times.
    const CommandResult fifo = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", "--json", disc.path()},
                                                    QuietEnvironment({}), {}, std::chrono::seconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_EQ(fifo.exitCode, 0) << fifo.err;
    // The whole array is compared with the one from the cut files, so lengths, reasons and the
    // sound third title must all be the same for FIFOs.
    EXPECT_EQ(json::parse(fifo.out)["titles"], titles);
}

TEST(CliInfo, AcceptsTheVideoTsFolderAndADriveLetter) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string expected = Kestrin({"info", "--json", DiscFolder("pal169")}).out;
    // The path names the VIDEO_TS folder itself, with a trailing slash. The whole documents are
    // compared, "disc" included, so this spelling must be reported as the same disc folder and not
    // as one called VIDEO_TS.
    json viaVideoTs = json::parse(Kestrin({"info", "--json", DiscFolder("pal169") + "/VIDEO_TS/"}).out);
    EXPECT_EQ(viaVideoTs, json::parse(expected));

    // The letter is typed in lower case while the variable that says where the drive is has an
    // upper-case Q, so the look-up must not depend on the case the user typed.
    const CommandResult drive = Kestrin({"info", "--json", "q:"}, {{"KESTRIN_DRIVE_Q", DiscFolder("pal169")}});
    ASSERT_EQ(drive.exitCode, 0) << drive.err;
    json viaDrive = json::parse(drive.out);
    // "disc" repeats what the user typed. It is checked by itself and then replaced with the
    // folder's value, so that a single comparison covers the rest of the document.
    EXPECT_EQ(viaDrive["disc"], "q:");
    viaDrive["disc"] = json::parse(expected)["disc"];
    EXPECT_EQ(viaDrive, json::parse(expected));
}

TEST(CliInfo, AFolderThatIsNoDiscGivesOneLine) {
    TempFolder temp;
    fs::create_directories(temp / "VIDEO_TS");
    test_support::WriteFile(temp / "VIDEO_TS/VIDEO_TS.IFO", "not an IFO file");
    // Three ways to be no disc: a VIDEO_TS folder whose IFO is plain text, a path that does not
    // exist, and a drive letter for which the test sets no folder. The arguments are well formed,
    // so the code is 1 and not 2, and standard output stays empty for scripts that read it.
    for (const std::string& folder : {temp.path(), temp / "missing", std::string("Z:")}) {
        const CommandResult result = Kestrin({"info", folder});
        EXPECT_EQ(result.exitCode, 1) << folder;
        EXPECT_TRUE(result.out.empty()) << folder;
        ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("kestrin: ", 0), 0u) << result.err;
    }
}

TEST(CliInfo, TraceShowsTheLibraryTraceOnlyWhenAskedFor) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // -v asks for more messages to the user, which is not the library's trace, so a line known
    // from the trace must not appear.
    const CommandResult quiet = Kestrin({"info", "-v", DiscFolder("pal169")});
    EXPECT_EQ(quiet.err.find("ScanDVD........in"), std::string::npos);
    const CommandResult traced = Kestrin({"info", "--trace", DiscFolder("pal169")});
    ASSERT_EQ(traced.exitCode, 0);
    const std::vector<std::string> lines = Lines(traced.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ScanDVD........in"), lines.end()) << traced.err;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Close out............."), lines.end());
    // The trace goes to standard error, so what info prints on standard output is the same with it
    // as without it.
    EXPECT_EQ(traced.out, quiet.out);

    // With a file given, the trace goes there instead of to standard error, so it must be found in
    // one place and be absent from the other.
    const CommandResult toFile = Kestrin({"info", "--trace-file", temp / "trace.log", DiscFolder("pal169")});
    ASSERT_EQ(toFile.exitCode, 0);
    EXPECT_EQ(toFile.err.find("ScanDVD"), std::string::npos) << toFile.err;
    EXPECT_NE(test_support::ReadFile(temp / "trace.log").find("ScanDVD........in\n"), std::string::npos);
    // A trace file that cannot be created counts as a bad argument, with code 2: the command
    // refuses to start rather than run without the trace that was asked for.
    const CommandResult unwritable = Kestrin({"info", "--trace-file", temp / "no/such/folder/t.log", DiscFolder("pal169")});
    EXPECT_EQ(unwritable.exitCode, 2);
    EXPECT_NE(unwritable.err.find("trace file"), std::string::npos) << unwritable.err;
}

// --- locate ----------------------------------------------------------------------

TEST(CliLocate, ChaptersPointAtNavigationPacksAcrossParts) {
    KESTRIN_REQUIRE_DISC("split3");
    const json manifest = Manifest("split3");
    // Chapter 0 stands for the whole title and is asked for by leaving --chapter out; 1 to 3 are
    // passed as they are.
    for (int chapter = 0; chapter <= 3; ++chapter) {
        SCOPED_TRACE("chapter " + std::to_string(chapter));
        std::vector<std::string> args = {"locate", DiscFolder("split3"), "--title", "1", "--json"};
        if (chapter) args.insert(args.end(), {"--chapter", std::to_string(chapter)});
        const CommandResult result = Kestrin(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const json located = json::parse(result.out);
        const json& records = located["records"];
        // There are at least two records, the start and the end, with further parts between them
        // where the stretch runs over several files. The first and last are read below, so a
        // shorter list has to stop the test.
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records.front()["role"], "start");
        EXPECT_EQ(records.back()["role"], "end");
        const std::string first = records.front()["file"];
        ASSERT_TRUE(fs::exists(first)) << first;
        std::ifstream vob(first, std::ios::binary);
        vob.seekg(records.front()["offset"].get<std::streamoff>());
        // The array starts as zeros, so a read that falls short at the end of the file leaves
        // bytes that cannot match the start codes below.
        unsigned char pack[18] = {};
        vob.read(reinterpret_cast<char*>(pack), sizeof pack);
        // A navigation pack begins with a 14-byte MPEG-2 pack header, start code 00 00 01 BA,
        // directly followed by a system header, 00 00 01 BB. Finding both at the offset, at bytes
        // 0 and 14, shows that it points at the start of such a pack and not merely at some
        // sector.
        EXPECT_EQ(std::vector<unsigned char>(pack, pack + 4), (std::vector<unsigned char>{0, 0, 1, 0xBA}));
        EXPECT_EQ(std::vector<unsigned char>(pack + 14, pack + 18), (std::vector<unsigned char>{0, 0, 1, 0xBB}));
    }
    // Chapter 2 starts in part 1 and is cut in the middle: part 2 holds its end.
    const json second =
        json::parse(Kestrin({"locate", DiscFolder("split3"), "--title", "1", "--chapter", "2", "--json"}).out);
    ASSERT_EQ(second["records"].size(), 2u);
    EXPECT_NE(second["records"][0]["file"], second["records"][1]["file"]);
    // The manifest counts in sectors of 2048 bytes, so sector 1000 would be byte 2,048,000. That
    // is an offset into the first file itself, because the chapter begins in part 1. The product
    // is computed in 64 bits, since a sector number times 2048 can exceed 32 bits.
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
    // Streams are numbered from 1 on the command line and from 0 in the manifest's array, hence a
    // + 1. The file is named after the codec, so the rips do not meet each other's output, which
    // would be refused as an existing file.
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
        // The probe is indexed right below, so a null value, which stands for no answer from
        // ffprobe, has to end the test here.
        ASSERT_FALSE(probe.is_null());
        EXPECT_EQ(probe["streams"][0]["codec_name"], "flac");
        EXPECT_EQ(probe["streams"][0]["channels"], audio[a]["channels"]);
        EXPECT_NEAR(ProbedSeconds(probe), manifest["titles"][0]["seconds"].get<double>(), 0.3);
        EXPECT_EQ(Tag(probe, "album"), "pal169");  // the disc folder's name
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
    // ffprobe writes both values as strings, unlike the channel count. bits_per_raw_sample gives
    // the depth of the coded samples, which matters here because decoders hold 24-bit samples in
    // 32-bit words.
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
    // ffprobe is called directly because Probe does not ask for the bit rate. That comes back in
    // bit/s and as a string, so --bitrate 96 must show up as "96000".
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
    // One language may be asked for by its two-letter code, by either of its three-letter forms
    // and in upper case: "de", "ger" and "DEU" must all lead to stream 2. "wav" stands for the
    // LPCM stream.
    for (const auto& [code, expectedCodec] : cases) {
        SCOPED_TRACE(code);
        // A stream copy shows which stream was taken without decoding it.
        const std::string extension = expectedCodec == "wav" ? ".wav" : "." + expectedCodec;
        // The file is named after the code and not the codec, because three codes lead to the same
        // MPEG stream and a second rip to the same name would be refused.
        const std::string out = temp / (code + extension);
        const CommandResult result =
            Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1", "--lang", code, "-o", out});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const json probe = Probe(out);
        const std::string codecName = probe["streams"][0]["codec_name"];
        // ffprobe's name for LPCM includes the sample depth and the byte order, as in pcm_s16le,
        // so only the beginning is compared for it.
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
    // The complete list, so that neither an intermediate file nor a staged name may be left beside
    // the chapters and their playlist.
    EXPECT_EQ(FilesIn(temp.path()),
              (std::vector<std::string>{"t2-01.flac", "t2-02.flac", "t2-03.flac", "t2.m3u"}));
    EXPECT_NE(result.out.find("Wrote " + (temp / "t2.m3u") + "\n"), std::string::npos);
    // The playlist names the files beside it in order, each with its
    // chapter's title and whole seconds.
    std::istringstream playlist(test_support::ReadFile(temp / "t2.m3u"));
    std::string line;
    // The playlist is read to its end: one header line, then two lines for each chapter, its
    // length with its title and then its file. The check after the loop that no line is left
    // catches an entry too many.
    ASSERT_TRUE(std::getline(playlist, line));
    EXPECT_EQ(line, "#EXTM3U");
    for (int chapter = 1; chapter <= 3; ++chapter) {
        SCOPED_TRACE(chapter);
        ASSERT_TRUE(std::getline(playlist, line));
        ASSERT_EQ(line.rfind("#EXTINF:", 0), 0u) << line;
        const size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos);
        // "#EXTINF:" is 8 characters long, so the length lies between position 8 and the comma: in
        // "#EXTINF:7,Chapter 2" the comma is at 9 and one character, "7", is taken. The playlist
        // holds whole seconds, hence the tolerance of one second.
        EXPECT_NEAR(std::stod(line.substr(8, comma - 8)),
                    manifest["titles"][1]["chapters"][chapter - 1]["seconds"].get<double>(), 1.0);
        EXPECT_EQ(line.substr(comma + 1), "Chapter " + std::to_string(chapter));
        ASSERT_TRUE(std::getline(playlist, line));
        // The entry is a bare file name without a folder, so the playlist keeps working when it is
        // moved together with its files.
        EXPECT_EQ(line, "t2-0" + std::to_string(chapter) + ".flac");
    }
    EXPECT_FALSE(std::getline(playlist, line));
    // The sum is held to 0.05 s although each chapter has 0.6 s of slack. Audio may fall to either
    // side of a chapter boundary, but none may be lost or written twice there.
    double total = 0;
    for (int chapter = 1; chapter <= 3; ++chapter) {
        SCOPED_TRACE(chapter);
        const std::string file = temp / ("t2-0" + std::to_string(chapter) + ".flac");
        EXPECT_NE(result.out.find("Wrote " + file + "\n"), std::string::npos);
        const json probe = Probe(file);
        // Vorbis comments keep the total in a field of its own.
        EXPECT_EQ(Tag(probe, "track"), std::to_string(chapter));
        EXPECT_EQ(Tag(probe, "tracktotal"), "3");
        EXPECT_EQ(Tag(probe, "album"), "pal169");
        EXPECT_EQ(Tag(probe, "title"), "Chapter " + std::to_string(chapter));
        EXPECT_EQ(Tag(probe, "language"), "fre");
        // Audio packs run ahead of and behind the video that bounds a
        // chapter, so one chapter's audio is only roughly its length...
        EXPECT_NEAR(ProbedSeconds(probe), manifest["titles"][1]["chapters"][chapter - 1]["seconds"].get<double>(), 0.6);
        total += ProbedSeconds(probe);
    }
    // ...but together the chapters are the title.
    EXPECT_NEAR(total, manifest["titles"][1]["seconds"].get<double>(), 0.05);
    // A range splits too, keeping the chapters' own numbers; --no-playlist
    // leaves the playlist out.
    TempFolder range;
    ASSERT_EQ(Kestrin({"rip", DiscFolder("pal169"), "--title", "2", "--chapters", "2-3", "--split-chapters",
                       "--no-playlist", "-o", range / "r.mp3"})
                  .exitCode,
              0);
    // The numbers in the names are the chapters' own, 02 and 03, and do not start again at 01 for
    // the range.
    EXPECT_EQ(FilesIn(range.path()), (std::vector<std::string>{"r-02.mp3", "r-03.mp3"}));
    const json third = Probe(range / "r-03.mp3");
    // MP3 holds number and total in one field. The total is the 3 chapters of the title, not the 2
    // files that this range writes.
    EXPECT_EQ(Tag(third, "track"), "3/3");
    EXPECT_EQ(Tag(third, "language"), "eng");
}

TEST(CliRip, AnExistingDestinationIsRefusedKeptBesideOrReplaced) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string out = temp / "song.flac";
    test_support::WriteFile(out, "an older file");
    const std::vector<std::string> rip = {"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1", "-o", out};
    // Runs the same rip with one more flag. The steps below build on each other, since each one
    // finds the files the earlier ones left, so their order matters.
    auto with = [&](const std::string& flag) {
        std::vector<std::string> args = rip;
        args.push_back(flag);
        return Kestrin(args);
    };

    const CommandResult refused = Kestrin(rip);
    EXPECT_EQ(refused.exitCode, 2);
    // The whole line is compared because it is the user's only help at this point: it must name
    // the file and both options that resolve the conflict.
    EXPECT_EQ(refused.err, "kestrin: " + out + " exists; --force replaces it, --keep-both writes beside it\n");
    EXPECT_EQ(FilesIn(temp.path()), (std::vector<std::string>{"song.flac"}));

    const CommandResult first = with("--keep-both");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "Wrote " + (temp / "song_.flac") + " (song.flac exists; kept both)\n");
    // By now song.flac and song_.flac are both taken, so one more underscore is added and the
    // result is song__.flac.
    const CommandResult second = with("--keep-both");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.rfind("Wrote " + (temp / "song__.flac") + " (", 0), 0u) << second.out;
    // Neither the refusal nor the two runs with --keep-both may have touched the file that was
    // there first.
    EXPECT_EQ(test_support::ReadFile(out), "an older file");
    EXPECT_EQ(Probe(temp / "song__.flac")["streams"][0]["codec_name"], "flac");

    const CommandResult third = with("--force");
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(third.out, "Wrote " + out + " (replaced the existing file)\n");
    EXPECT_EQ(Probe(out)["streams"][0]["codec_name"], "flac");
    // --force replaces the file that was asked for and nothing else, so the two files from
    // --keep-both are still there and no fourth name has appeared.
    EXPECT_EQ(FilesIn(temp.path()), (std::vector<std::string>{"song.flac", "song_.flac", "song__.flac"}));
}

// Whatever takes the next name (a folder, a FIFO, a file nobody may read),
// the name is not free: the library and the command pick the same one, and
// --force still replaces the asked-for file and leaves the obstacle alone.
TEST(CliRip, ANameTakenByAnythingIsNotFree) {
    KESTRIN_REQUIRE_DISC("pal169");
    // make is a plain function pointer, so the lambdas in the table must not capture anything.
    // They return void, as a body with an ASSERT in it must, and such a failure leaves the lambda
    // and not the test around it.
    struct Obstacle {
        const char* kind;
        void (*make)(const std::string& path);
    };
    const Obstacle obstacles[] = {
        {"folder", [](const std::string& path) { fs::create_directory(path); }},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"unreadable file",
         [](const std::string& path) {
             test_support::WriteFile(path, "not ours");
             fs::permissions(path, fs::perms::none);
         }},
    };
    for (const Obstacle& obstacle : obstacles) {
        for (const std::string mode : {"--keep-both", "--force"}) {
            SCOPED_TRACE(std::string(obstacle.kind) + " " + mode);
            TempFolder temp;
            const std::string out = temp / "out.wav", taken = temp / "out_.wav", free = temp / "out__.wav";
            test_support::WriteFile(out, "an older file");
            obstacle.make(taken);
            // symlink_status only looks at the name and opens nothing, which matters for a FIFO,
            // where an open could wait for a writer. The kind is kept so that it can be compared
            // again after the rip.
            const fs::file_type kind = fs::symlink_status(taken).type();
            // out.wav and out_.wav are both taken, so out__.wav is next. The library's answer is
            // checked here and the command's below against the same name, so the two cannot drift
            // apart.
            EXPECT_EQ(kestrin::FreeNameBeside(out), free);

            const CommandResult result = Kestrin(
                {"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1", "--audio", "3", "-o", out, mode});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(fs::symlink_status(taken).type(), kind);
            // With --keep-both the older file keeps its text and the audio goes to the free name,
            // which is told on both streams. With --force the audio is in out.wav itself and the
            // free name stays unused.
            if (mode == "--keep-both") {
                EXPECT_NE(result.err.find("kept it and wrote " + free), std::string::npos) << result.err;
                EXPECT_EQ(result.out, "Wrote " + free + " (out.wav exists; kept both)\n");
                EXPECT_EQ(test_support::ReadFile(out), "an older file");
                EXPECT_EQ(Probe(free)["streams"][0]["codec_name"], "pcm_s16le");
            } else {
                EXPECT_EQ(result.out, "Wrote " + out + " (replaced the existing file)\n");
                EXPECT_EQ(Probe(out)["streams"][0]["codec_name"], "pcm_s16le");
                EXPECT_FALSE(fs::exists(free));
            }
            // With --keep-both three entries remain: the older file, the obstacle and the new
            // file. With --force there are two, since the new file took the place of the older
            // one.
            EXPECT_EQ(FilesIn(temp.path()).size(), mode == "--keep-both" ? 3u : 2u);
        }
    }
}

TEST(CliRip, AFailedRipNamesTheCodeAndExitsOne) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp, disc;
    // The navigation files without the VOB files they describe.
    fs::create_directories(disc / "VIDEO_TS");
    for (const auto& entry : fs::directory_iterator(DiscFolder("pal169") + "/VIDEO_TS"))
        if (entry.path().extension() == ".IFO") fs::copy_file(entry.path(), disc / ("VIDEO_TS/" + entry.path().filename().string()));
    // With --force, the file it would replace survives the failure.
    test_support::WriteFile(temp / "a.flac", "an older rip");
    // The same failure is told once as text and once as JSON. The second run meets the folder
    // exactly as the first left it, so it also shows that the first failure changed nothing.
    for (const bool asJson : {false, true}) {
        std::vector<std::string> args = {"rip", disc.path(), "-o", temp / "a.flac", "--force"};
        if (asJson) args.push_back("--json");
        const CommandResult result = Kestrin(args);
        // Code 1 is a rip that was tried and failed. Code 2 would mean a command line refused
        // beforehand.
        EXPECT_EQ(result.exitCode, 1);
        const std::vector<std::string> lines = Lines(result.err);
        // Progress may come before the error, so the last line is the one examined, and there has
        // to be one for back() to be valid.
        ASSERT_FALSE(lines.empty());
        if (asJson) {
            // "code" is the exit code of the command, while "result" is the library's result code,
            // written as a string of eight hexadecimal digits. Standard output still gets its
            // summary, with the status "failed", so a script always has a document to read.
            const json error = json::parse(lines.back());
            EXPECT_EQ(error["code"], 1);
            EXPECT_TRUE(std::regex_match(error["result"].get<std::string>(), std::regex("0x[0-9A-F]{8}"))) << error;
            EXPECT_EQ(error["message"].get<std::string>().rfind("rip failed: ", 0), 0u) << error;
            EXPECT_EQ(json::parse(result.out)["status"], "failed");
        } else {
            EXPECT_TRUE(std::regex_search(lines.back(), std::regex("^kestrin: rip failed: .*\\(0x[0-9A-F]{8}\\)$")))
                << lines.back();
        }
        EXPECT_EQ(FilesIn(temp.path()), (std::vector<std::string>{"a.flac"}));
        EXPECT_EQ(test_support::ReadFile(temp / "a.flac"), "an older rip");
    }
}

TEST(CliRip, PlainProgressLinesEveryTenPercent) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "-o", temp / "p.flac"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The phases take the shares of the run their work weighs: reading,
    // then converting.
    const std::vector<std::string> lines = Lines(result.err);
    // From 0 to 100 in steps of ten makes 11 lines. They are indexed below, so any other number
    // has to end the test.
    ASSERT_EQ(lines.size(), 11u) << result.err;
    bool converting = false;
    for (int p = 0; p <= 100; p += 10) {
        // The index is the percentage divided by ten: for 30 it is lines[3], which must begin with
        // "kestrin: 30% ". A step left out or printed twice therefore shows at once.
        const std::string& line = lines[p / 10];
        const std::string start = "kestrin: " + std::to_string(p) + "% ";
        ASSERT_EQ(line.rfind(start, 0), 0u) << line;
        const std::string phase = line.substr(start.size());
        ASSERT_TRUE(phase == "extracting" || phase == "converting") << line;
        // converting still holds the state of the previous line here, so this fails if the run
        // goes back to extracting after it had begun to convert.
        EXPECT_FALSE(converting && phase == "extracting") << result.err;
        converting = phase == "converting";
    }
    EXPECT_TRUE(converting) << result.err;
}

// --- Choosing what to rip ------------------------------------------------------------

// The main title by the authored lengths: the longest kept one, the lower
// number on a tie.
uint32_t ExpectedMainTitle(const json& manifest) {
    // Titles are numbered from 1, so 0 means that no title was kept. Starting from -1 seconds lets
    // even a title of length zero be chosen over none.
    uint32_t best = 0;
    double bestSeconds = -1;
    for (size_t t = 0; t < manifest["titles"].size(); ++t) {
        const json& title = manifest["titles"][t];
        if (title["discard"].get<bool>()) continue;
        // The IFO stores lengths to the frame; closer than that is a tie.
        const double seconds = std::round(title["seconds"].get<double>() * 10) / 10;
        // The comparison is strict, so on a tie the title found first, with the lower number,
        // stays. Lengths of 12.02 and 12.04 both round to 12.0 and count as equal.
        if (seconds > bestSeconds) {
            best = static_cast<uint32_t>(t + 1);
            bestSeconds = seconds;
        }
    }
    return best;
}

// What a rip would write, from --dry-run --json.
json DryRun(std::vector<std::string> args, const std::string& folder) {
    // The caller's arguments go between "rip" and the two flags. folder has to be empty
    // beforehand, because it is the working folder of the run and is then checked for files that a
    // dry run must not write.
    args.insert(args.begin(), "rip");
    args.insert(args.end(), {"--dry-run", "--json"});
    const CommandResult result = Kestrin(args, {}, folder);
    // EXPECT is used because this function returns a value, and GoogleTest allows ASSERT only in
    // functions that return void. A failed run is recorded here and gives a null value.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(FilesIn(folder).empty());
    return result.exitCode == 0 ? json::parse(result.out) : json();
}

TEST(CliChoice, TheMainTitleOnEveryProfile) {
    for (const std::string profile : {"pal169", "ntsc43", "lpcm96", "split3", "multi5"}) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        const uint32_t expected = ExpectedMainTitle(Manifest(profile));
        const json info = json::parse(Kestrin({"info", "--json", DiscFolder(profile)}).out);
        EXPECT_EQ(info["main_title"], expected);
        // The flag on each title has to agree with main_title, so exactly one title carries it and
        // no reader of the JSON can come to a different choice.
        for (const json& title : info["titles"]) EXPECT_EQ(title["main"], title["number"] == expected);
        EXPECT_NE(Kestrin({"info", DiscFolder(profile)}).out.find("Title " + std::to_string(expected) + ": usable (main title)"),
                  std::string::npos);
        TempFolder temp;
        const json plan = DryRun({DiscFolder(profile)}, temp.path());
        // With neither a title nor a stream given, the plan is one file: stream 1 of the main
        // title. The name expected below writes the title with two digits by putting "0" before
        // it, which holds as long as the main titles of the sample discs are below 10.
        ASSERT_EQ(plan["files"].size(), 1u);
        EXPECT_EQ(plan["files"][0]["title"], expected);
        EXPECT_EQ(plan["files"][0]["stream"], 1);
        // Without -o each disc rips into a folder of its name.
        EXPECT_EQ(plan["files"][0]["file"], temp / (profile + "/t0" + std::to_string(expected) + "-a1-" +
                                                    plan["files"][0]["language"].get<std::string>() + ".flac"));
    }
}

TEST(CliChoice, TitleAndStreamListsGiveOneFilePerTitleAndStream) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    TempFolder temp;
    const std::string disc = DiscFolder("ntsc43");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;  // in the order written
    };
    // "all" leaves out the discarded title 2. "3,1" keeps the order given rather than sorting it.
    // "fr,es,fre" names French twice, in two spellings, and still gives one French file. A name
    // without placeholders gains the title and stream when several files are to be told apart;
    // with a single stream and split chapters it gains the chapter number alone.
    const std::vector<Case> cases = {
        {{"--title", "all", "-o", "d.mp3"}, {"d-t01-a1-eng.mp3", "d-t03-a1-eng.mp3"}},
        {{"--title", "3", "--audio", "3,1", "-o", "d.ogg"}, {"d-t03-a3-spa.ogg", "d-t03-a1-eng.ogg"}},
        {{"--title", "3", "--audio", "1-2", "-o", "x/{lang}-{audio}.wav"}, {"x/eng-1.wav", "x/fre-2.wav"}},
        {{"--title", "3", "--lang", "fr,es,fre"}, {"ntsc43/t03-a2-fre.flac", "ntsc43/t03-a3-spa.flac"}},
        {{"--title", "1,3", "--lang", "en"}, {"ntsc43/t01-a1-eng.flac", "ntsc43/t03-a1-eng.flac"}},
        {{"--title", "3", "--chapters", "2-3", "--split-chapters", "--audio", "2", "-o", "s.flac"},
         {"s-02.flac", "s-03.flac"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {disc};
        // The disc comes first and the options after it, so args[2] is the value of --title, which
        // is what the trace shows.
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[2]);
        const json plan = DryRun(args, temp.path());
        std::vector<std::string> files;
        for (const json& file : plan["files"]) files.push_back(file["file"]);
        std::vector<std::string> expected;
        for (const std::string& name : c.files) expected.push_back(temp / name);
        // The order is compared along with the names, as the plan lists the files in the order
        // they will be written.
        EXPECT_EQ(files, expected);
    }
    // A language a chosen title lacks, and names that would collide.
    const CommandResult missing = Kestrin({"rip", disc, "--title", "all", "--lang", "fr", "--dry-run"}, {}, temp.path());
    // One chosen title without the language refuses the whole run, even though title 3 has a
    // French stream. Nothing is ripped in part.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("title 1 has no audio stream in language 'fr'"), std::string::npos) << missing.err;
    // The pattern has a place for the title but none for the stream, so the streams of title 3
    // would all be called same-3.flac. That is found while planning, before a file is written.
    const CommandResult clash =
        Kestrin({"rip", disc, "--title", "3", "--all-audio", "-o", "same-{title}.flac", "--dry-run"}, {}, temp.path());
    EXPECT_EQ(clash.exitCode, 2);
    EXPECT_NE(clash.err.find("would both be written to"), std::string::npos) << clash.err;
}

TEST(CliChoice, AllAudioRipsEveryStreamOfTheMainTitle) {
    KESTRIN_REQUIRE_DISC("multi5");
    const json manifest = Manifest("multi5");
    // Index 1 is title 2. The command line names no title, so the entries below also show that
    // --all-audio works on the main title.
    const json& audio = manifest["titles"][1]["audio"];
    ASSERT_EQ(audio.size(), 5u);
    TempFolder temp;
    const CommandResult result = Kestrin({"rip", DiscFolder("multi5"), "--all-audio", "--json", "-o", temp / "m.flac"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json summary = json::parse(result.out);
    EXPECT_EQ(summary["status"], "done");
    ASSERT_EQ(summary["files"].size(), 5u);
    // Summary entries are compared in stream order, so the file names are collected as the loop
    // goes and sorted only afterwards, to match the sorted list from FilesIn.
    std::vector<std::string> expected;
    for (size_t a = 0; a < audio.size(); ++a) {
        const std::string lang = Iso6392(audio[a]["lang"]);
        const std::string file = temp / ("m-t02-a" + std::to_string(a + 1) + "-" + lang + ".flac");
        expected.push_back(fs::path(file).filename().string());
        const json& entry = summary["files"][a];
        SCOPED_TRACE(file);
        EXPECT_EQ(entry["file"], file);
        EXPECT_EQ(entry["title"], 2);
        EXPECT_EQ(entry["stream"], a + 1);
        // The size reported has to be the size on disk once the command has ended, so it must have
        // been taken after the file was complete.
        EXPECT_EQ(entry["bytes"], fs::file_size(file));
        EXPECT_EQ(entry["tags"]["language"], lang);
        const json probe = Probe(file);
        EXPECT_EQ(probe["streams"][0]["codec_name"], "flac");
        EXPECT_EQ(probe["streams"][0]["channels"], audio[a]["channels"]);
        EXPECT_EQ(Tag(probe, "language"), lang);
        EXPECT_NEAR(ProbedSeconds(probe), manifest["titles"][1]["seconds"].get<double>(), 0.3);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(temp.path()), expected);
}

// --- Checks before the rip ------------------------------------------------------------

struct EarlyCheck {
    std::vector<std::string> args;  // after DISC; FOLDER/ stands for the test's folder
    Environment environment;
    std::string cause;  // part of the one line
};

TEST(CliChecks, EachFailsWithExitTwoBeforeASectorIsRead) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // Both files exist to be in the way: one as a destination that is already there, one as a
    // plain file where a path expects a folder.
    test_support::WriteFile(temp / "exists.flac", "keep me");
    test_support::WriteFile(temp / "plainfile", "");
    // Each case breaks one thing: the format, the channels, the bitrate, the destination folder,
    // an existing file, the temporary folder or the length of the name. /proc takes no new files
    // even from root, so that case does not depend on who runs the tests. The long name has 265
    // characters, above the 255 bytes that the usual Linux file systems allow.
    const std::vector<EarlyCheck> cases = {
        {{"-o", "FOLDER/x.xyz"}, {}, "unknown format .xyz"},
        {{"-o", "FOLDER/noextension"}, {}, "extension names the format"},
        {{"--channels", "6", "-o", "FOLDER/x.mp3"}, {}, "MP3 carries at most 2 channels"},
        {{"--channels", "8", "-o", "FOLDER/x.ac3"}, {}, "AC-3 carries at most 6 channels"},
        {{"--bitrate", "5", "-o", "FOLDER/x.mp3"}, {}, "32 to 320 kbit/s; --bitrate 5"},
        {{"--bitrate", "1000", "-o", "FOLDER/x.ogg"}, {}, "--bitrate 1000 is outside"},
        {{"--bitrate", "192", "-o", "FOLDER/x.flac"}, {}, "FLAC is lossless"},
        {{"--bitrate", "192", "-o", "FOLDER/x.wav"}, {}, "WAV is lossless"},
        {{"-o", "/proc/x.flac"}, {}, "cannot write into /proc"},
        {{"-o", "FOLDER/plainfile/sub/x.flac"}, {}, "plainfile is not a folder"},
        {{"-o", "FOLDER/exists.flac"}, {}, "exists.flac exists; --force"},
        {{"-o", "FOLDER/x.flac"}, {{"TMPDIR", "/nonexistent"}}, "temporary folder /nonexistent"},
        {{"-o", "FOLDER/" + std::string(260, 'n') + ".flac"}, {}, "too long"},
    };
    for (const EarlyCheck& c : cases) {
        std::vector<std::string> args = {"rip", DiscFolder("pal169"), "--trace-file", temp / "trace.log"};
        for (std::string arg : c.args) {
            // "FOLDER/" is 7 characters long, so "FOLDER/x.mp3" becomes x.mp3 in the temporary
            // folder. The table cannot name that folder more simply, as its path is new on each
            // run.
            if (arg.rfind("FOLDER/", 0) == 0) arg = temp / arg.substr(7);
            args.push_back(arg);
        }
        SCOPED_TRACE(c.cause);
        // Removing the file means that the text read below can only come from this case, whatever
        // a trace does with a file it finds.
        fs::remove(temp / "trace.log");
        const CommandResult result = Kestrin(args, c.environment);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
        // No rip began (checks that need the disc come after its scan).
        EXPECT_EQ(test_support::ReadFile(temp / "trace.log").find("Kestrin_VobToAudio"), std::string::npos);
        // The list is exact, so a refused rip may leave no output, no staged file and no new
        // folder. trace.log is in it because the command itself wrote that.
        EXPECT_EQ(FilesIn(temp.path()), (std::vector<std::string>{"exists.flac", "plainfile", "trace.log"}));
    }
}

// A small file system for the destination and one for the temporary folder.
TEST(CliChecks, NoRoomForTheOutputOrTheIntermediate) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string small = temp / "small";
    fs::create_directories(small);
    // Mounting needs rights that a normal test run may lack. The whole test is then skipped,
    // because the room in the machine's own temporary folder cannot be controlled.
    if (test_support::Run("mount -t tmpfs -o size=256k tmpfs '" + small + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Unmounts in its destructor, so an assertion that leaves the test early does not leave a
    // mount behind. Local objects are destroyed in reverse order, so declaring this after temp
    // means the file system is unmounted before the TempFolder around it goes.
    struct Unmount {
        std::string path;
        ~Unmount() { test_support::Run("umount '" + path + "'"); }
    } unmount{small};
    // Each refusal says what it counted: the files, or the intermediates.
    const CommandResult output = Kestrin({"rip", DiscFolder("pal169"), "-o", small + "/x.wav"});
    EXPECT_EQ(output.exitCode, 2);
    EXPECT_NE(output.err.find("not enough room in " + small), std::string::npos) << output.err;
    EXPECT_NE(output.err.find(" of files), "), std::string::npos) << output.err;
    // Now the destination has its usual room and the small file system is the temporary folder, so
    // only the intermediates can be what does not fit.
    const CommandResult intermediate =
        Kestrin({"rip", DiscFolder("pal169"), "--chapters", "1", "-o", temp / "x.mp3"}, {{"TMPDIR", small}});
    EXPECT_EQ(intermediate.exitCode, 2);
    EXPECT_NE(intermediate.err.find("not enough room in " + small), std::string::npos) << intermediate.err;
    EXPECT_NE(intermediate.err.find(" of intermediates at their peak), "), std::string::npos) << intermediate.err;
    // Both refusals came before any writing, so the small file system is still empty.
    EXPECT_TRUE(FilesIn(small).empty());

    // A rip that fits is never refused: a file system a tenth larger than
    // the 24-bit 5.1 WAV the rip writes takes it.
    const std::string fits = temp / "fits";
    fs::create_directories(fits);
    ASSERT_EQ(test_support::Run("mount -t tmpfs -o size=20600k tmpfs '" + fits + "'"), 0);
    Unmount second{fits};
    const CommandResult rip = Kestrin({"rip", DiscFolder("pal169"), "-o", fits + "/x.wav"});
    EXPECT_EQ(rip.exitCode, 0) << rip.err;
    // The file system holds 20600 x 1024 = 21,094,400 bytes. A file above 18,000,000 bytes proves
    // that the rip came close to that limit, and thus that a generous estimate would have refused
    // it.
    EXPECT_GT(fs::file_size(fits + "/x.wav"), 18'000'000u);
}

// --- Output for people and for scripts ---------------------------------------------------

TEST(CliOutput, QuietDefaultAndVerbose) {
    KESTRIN_REQUIRE_DISC("lpcm96");
    TempFolder temp;
    // --force lets the same command run three times over one file. The quiet run comes first and
    // creates it, which is why the normal and the verbose run report that they replaced a file.
    const std::vector<std::string> rip = {"rip", DiscFolder("lpcm96"), "--audio", "2", "-o", temp / "v.mp3", "--force"};
    // An empty level adds no argument and so gives the default output. The lambda returns a value,
    // so it uses EXPECT, not ASSERT.
    auto run = [&](const std::string& level) {
        std::vector<std::string> args = rip;
        if (!level.empty()) args.push_back(level);
        const CommandResult result = Kestrin(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result;
    };
    const CommandResult quiet = run("--quiet");
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    const CommandResult normal = run("");
    EXPECT_EQ(normal.out, "Wrote " + (temp / "v.mp3") + " (replaced the existing file)\n");
    // One line for each ten percent, from 0 to 100.
    EXPECT_EQ(Lines(normal.err).size(), 11u) << normal.err;
    const CommandResult verbose = run("-v");
    // -v adds to standard error only, so a script that reads standard output sees the same text
    // with and without it.
    EXPECT_EQ(verbose.out, normal.out);
    const std::string& err = verbose.err;
    EXPECT_NE(err.find("kestrin: source: " + DiscFolder("lpcm96") + " (1 title)\n"), std::string::npos) << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex("kestrin: title 1, whole title, stream 2 \\(ger, 2 ch, \\d+ Hz\\), 0:00:12\\.000 -> .*v\\.mp3, "
                        "encoded \\(LPCM \u2192 MP3 320 kbit/s\\)\n")))
        << err;
    EXPECT_TRUE(std::regex_search(err, std::regex("kestrin: wrote .*v\\.mp3 in \\d+\\.\\d s, \\d+\\.\\dx, encoded \\(LPCM")))
        << err;
    // No trace without --trace.
    EXPECT_EQ(err.find("Kestrin_"), std::string::npos);
}

TEST(CliOutput, JsonProgressAndSummary) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--title", "2", "--split-chapters", "--lang", "ja",
                                          "-o", temp / "p.flac", "--progress", "json", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Starts below 0 so that a first event of 0 percent passes the comparison.
    int last = -1;
    std::set<std::string> phases;
    std::vector<std::string> lines = Lines(result.err);
    ASSERT_FALSE(lines.empty());
    // The last event is the run's end, with the summary's counts.
    const json end = json::parse(lines.back());
    // The closing event has a phase and fields of its own, so it is taken off before the loop,
    // which expects a file and a part in every line it reads.
    lines.pop_back();
    EXPECT_EQ(end["phase"], "done") << end;
    EXPECT_EQ(end["percent"], 100) << end;
    EXPECT_EQ(end["files_written"], 3) << end;
    EXPECT_EQ(end["files_skipped"], 0) << end;
    for (const std::string& line : lines) {
        const json update = json::parse(line);
        // The percentage may repeat but not fall, over all three files together: it measures the
        // run and does not start again with each part.
        EXPECT_GE(update["percent"].get<int>(), last) << line;
        last = update["percent"];
        phases.insert(update["phase"].get<std::string>());
        // Each event's part is its own file's.
        EXPECT_EQ(update["file"], temp / ("p-0" + std::to_string(update["part"].get<int>()) + ".flac")) << line;
        // Speed and time left may be null where there is no estimate, but the keys have to be
        // there. The events are const JSON, so reading an absent key would be undefined.
        for (const char* key : {"speed", "seconds_left"})
            EXPECT_TRUE(update[key].is_null() || update[key].is_number()) << line;
        EXPECT_EQ(update["parts"], 3);
    }
    EXPECT_EQ(last, 100);
    // Both phases must have been reported and no third one. "done" is not in the set because its
    // event was taken off above.
    EXPECT_EQ(phases, (std::set<std::string>{"extracting", "converting"}));
    const json summary = json::parse(result.out);
    EXPECT_EQ(summary["schema"], 2);
    EXPECT_EQ(summary["warnings"], json::array());
    ASSERT_EQ(summary["files"].size(), 3u);
    for (int c = 1; c <= 3; ++c) {
        const json& file = summary["files"][c - 1];
        EXPECT_EQ(file["file"], temp / ("p-0" + std::to_string(c) + ".flac"));
        EXPECT_EQ(file["format"], "flac");
        // Each file covers one chapter, written as a range whose first and last are the same
        // number.
        EXPECT_EQ(file["chapters"], (json{{"first", c}, {"last", c}}));
        EXPECT_EQ(file["bytes"], fs::file_size(file["file"].get<std::string>()));
        // The summary gives the track as "1/3" even for FLAC, while the FLAC file itself holds
        // number and total in two fields.
        EXPECT_EQ(file["tags"], (json{{"album", "pal169"}, {"title", "Chapter " + std::to_string(c)},
                                      {"track", std::to_string(c) + "/3"}, {"language", "jpn"}}));
    }
}

TEST(CliOutput, ErrorsAreJsonObjectsWithJson) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // Each pair is a command line and its exit code: 2 for arguments that are refused, whether by
    // themselves or for this disc, and 1 for a disc that cannot be opened. The unknown option is
    // in the list because --json must be honoured even when the command line as a whole does not
    // parse.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"rip", DiscFolder("pal169"), "--json", "-o", temp / "x.xyz"}, 2},
        {{"rip", DiscFolder("pal169"), "--json", "--title", "0"}, 2},
        {{"rip", DiscFolder("pal169"), "--json", "--bogus"}, 2},
        {{"info", "--json", temp / "missing"}, 1},
        {{"locate", "--json", DiscFolder("pal169"), "--title", "7"}, 2},
    };
    for (const auto& [args, code] : cases) {
        SCOPED_TRACE(args[2]);
        const CommandResult result = Kestrin(args, {}, temp.path());
        EXPECT_EQ(result.exitCode, code);
        ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
        // All of standard error is parsed as one document, so a plain-text line beside the object
        // would fail here.
        const json error = json::parse(result.err);
        EXPECT_EQ(error["code"], code);
        // These errors carry no result code of the library, so the field is null and not left out.
        // A failed rip has a hexadecimal string in the same place.
        EXPECT_TRUE(error["result"].is_null()) << error;
        EXPECT_FALSE(error["message"].get<std::string>().empty());
    }
}

// --- On a terminal -------------------------------------------------------------

std::vector<std::string> RipOnTerminal(const std::string& out) {
    // A terminal session takes the whole command line, so the binary's path is included here,
    // where Kestrin would have added it itself.
    return {KESTRIN_CLI_BINARY, "rip", DiscFolder("pal169"), "--title", "1", "--audio", "1", "-o", out};
}

// The delay is spent at each new percent, so 40 ms over about a hundred of them stretches a run to
// some 4 seconds. Without it a short sample could pass through a phase before a test has seen the
// bar and sent its key.
Environment SlowedDown(int delayMs) {
    return QuietEnvironment({{"KESTRIN_CLI_PROGRESS_DELAY_MS", std::to_string(delayMs)}});
}

// Tells whether a bar for this phase with a percentage in the given range was ever drawn. It
// searches everything received so far, earlier redraws included, so a caller that looks a little
// late still finds it. A true result means the range was reached, not that the run is still within
// it.
bool Shows(const std::string& output, const std::string& phase, int minPercent, int maxPercent) {
    const std::regex bar("(\\d+)% \\[[#-]+\\] " + phase);
    // The iterator refers to the string and to the regex without copying them, so bar has to be a
    // named object that outlives the loop.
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
    // The terminal turns each newline into \r\n, so carriage returns that belong to newlines are
    // taken off. With 20 of the one and 3 of the other, 17 redraws remain.
    const size_t redraws = static_cast<size_t>(std::count(output.begin(), output.end(), '\r')) -
                           static_cast<size_t>(std::count(output.begin(), output.end(), '\n'));
    // About a hundred new percents, 10 ms each.
    EXPECT_GE(seconds, 0.7);
    EXPECT_GE(redraws, 3u);
    // Allows five redraws a second and four more for the start, the phase change and the end: a
    // run of 2 seconds may have 14. Redrawing at each of the hundred percents would go far beyond
    // this.
    EXPECT_LE(redraws, static_cast<size_t>(seconds * 5) + 4) << "in " << seconds << " s";
    EXPECT_TRUE(Shows(output, "extracting", 1, 49)) << output;
    EXPECT_TRUE(Shows(output, "converting", 51, 99)) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("\\d+\\.\\dx  \\d+:\\d\\d left"))) << output;
    // The line is cleared after each redraw and ends once, before the result.
    EXPECT_NE(output.find("\x1b[K"), std::string::npos);
    EXPECT_NE(output.find("100% [########################] converting"), std::string::npos) << output;
    EXPECT_NE(output.find("Wrote " + (temp / "bar.flac")), std::string::npos);
}

// A phase and the part of the bar in which a test may act on it.
struct ControlCase {
    const char* phase;
    int minPercent, maxPercent;
};
// The ranges stay clear of 0, 50 and 100 percent, so that a key sent when one is seen arrives
// while that phase is under way and not at the change to the next.
const ControlCase kPhases[] = {{"extracting", 5, 45}, {"converting", 55, 95}};

TEST(CliTerminal, CtrlCStopsEitherPhaseWithoutAPartialFile) {
    KESTRIN_REQUIRE_DISC("pal169");
    for (const ControlCase& phase : kPhases) {
        SCOPED_TRACE(phase.phase);
        // The intermediates get a folder of their own, so that what is left there can be told
        // apart from what is left at the destination.
        TempFolder temp, tmpdir;
        Environment environment = SlowedDown(40);
        environment["TMPDIR"] = tmpdir.path();
        // Into folders the run makes, which it takes away again.
        cli_test::TerminalSession session(RipOnTerminal(temp / "new/deeper/stop.flac"), environment);
        ASSERT_TRUE(session.WaitFor(
            [&](const std::string& out) { return Shows(out, phase.phase, phase.minPercent, phase.maxPercent); },
            std::chrono::seconds(30)))
            << session.output();
        // \x03 is what Ctrl-C sends. It goes through the terminal, which turns it into SIGINT, so
        // this is the path of a real key press. The exit code below is 128 + 2, the shell
        // convention for that signal.
        session.Type("\x03");
        EXPECT_EQ(session.WaitExit(std::chrono::seconds(10)), 130) << session.output();
        EXPECT_NE(session.output().find("kestrin: stopped"), std::string::npos) << session.output();
        EXPECT_TRUE(FilesIn(temp.path()).empty());
        EXPECT_FALSE(fs::exists(temp / "new"));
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
        // The length is kept before the key is sent, so that "paused" is looked for only in what
        // came afterwards.
        const size_t seenBeforePause = session.output().size();
        // \x1a is Ctrl-Z. The test then waits until the process is really stopped, since the
        // message alone would not prove that it was.
        session.Type("\x1a");
        ASSERT_TRUE(session.WaitStopped(std::chrono::seconds(10))) << session.output();
        // What it drew before it stopped may still be on its way.
        session.WaitFor([](const std::string&) { return false; }, std::chrono::milliseconds(150));
        EXPECT_NE(session.output().find("paused", seenBeforePause), std::string::npos) << session.output();
        const size_t seenWhileStopped = session.output().size();
        // A condition that never holds makes WaitFor go on collecting output for the full 300 ms.
        // If the size has not changed after that, nothing was drawn while the process was stopped.
        session.WaitFor([](const std::string&) { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(session.output().size(), seenWhileStopped);
        // While the rip is held, nothing has the final name yet, so another program cannot take a
        // half-written file for a finished one.
        EXPECT_FALSE(fs::exists(temp / "pause.flac"));
        session.Continue();
        EXPECT_EQ(session.WaitExit(std::chrono::seconds(60)), 0) << session.output();
        // The output must be a proper FLAC file after the pause, not merely exist.
        EXPECT_EQ(Probe(temp / "pause.flac")["streams"][0]["codec_name"], "flac");
    }
}

// A stop while held: SIGTERM, then fg. It stays a stop, says so once, and
// exits 128 + 15.
TEST(CliTerminal, SigtermWhilePausedStopsWithoutResuming) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    cli_test::TerminalSession session(RipOnTerminal(temp / "term.flac"), SlowedDown(20));
    ASSERT_TRUE(session.WaitFor([](const std::string& out) { return Shows(out, "extracting", 5, 45); },
                                std::chrono::seconds(30)));
    session.Type("\x1a");
    ASSERT_TRUE(session.WaitStopped(std::chrono::seconds(10))) << session.output();
    // Marks where the output after the pause begins, because "paused" and the bars before it must
    // not take part in the checks below.
    const size_t seenWhilePaused = session.output().size();
    // A signal sent to a stopped process waits until the process is continued, so Continue has to
    // follow for SIGTERM to take effect. The process thus wakes with the stop already pending and
    // must not announce that it resumes.
    session.Signal(SIGTERM);
    session.Continue();
    EXPECT_EQ(session.WaitExit(std::chrono::seconds(10)), 143) << session.output();
    const std::string after = session.output().substr(seenWhilePaused);
    EXPECT_EQ(after.find("resuming"), std::string::npos) << after;
    EXPECT_NE(after.find("kestrin: stopped; no partial file was left"), std::string::npos) << after;
    EXPECT_TRUE(FilesIn(temp.path()).empty());
}

// --- Sources: images, devices, drive letters ------------------------------------

// What info says of a disc, without where and what kind it is.
json InfoWithoutSource(json info) {
    // info is a copy, so the caller's document keeps these fields. They are the ones that may
    // rightly differ between a folder and an image of it; the rest is left for the comparison.
    info.erase("disc");
    info.erase("source");
    info.erase("label");  // the image's volume label, the folder's name
    return info;
}

// A look-up with each file named by its leaf only.
json LocateWithoutFolders(json located) {
    // The folders in front differ between a disc folder and an image, while the leaf, such as
    // VTS_01_1.VOB, is the same. Roles, offsets and times stay in place and are compared.
    for (json& record : located["records"])
        record["file"] = fs::path(record["file"].get<std::string>()).filename().string();
    return located;
}

// The parameter is the name of a sample disc, so each profile is a test of its own and one that is
// not there is skipped alone.
class CliImage : public ::testing::TestWithParam<std::string> {};

TEST_P(CliImage, InfoLocateAndLosslessRipsMatchTheFolder) {
    const std::string profile = GetParam();
    KESTRIN_REQUIRE_DISC(profile);
    const std::string folder = DiscFolder(profile), image = folder + "/disc.iso";
    const CommandResult folderInfo = Kestrin({"info", "--json", folder});
    const CommandResult imageInfo = Kestrin({"info", "--json", image});
    ASSERT_EQ(imageInfo.exitCode, 0) << imageInfo.err;
    EXPECT_EQ(json::parse(imageInfo.out)["source"], "image");
    EXPECT_EQ(json::parse(folderInfo.out)["source"], "folder");
    const json imageDocument = json::parse(imageInfo.out);
    // Discarded titles included: their lengths and reasons come from the
    // scan, whatever the source.
    EXPECT_EQ(InfoWithoutSource(imageDocument), InfoWithoutSource(json::parse(folderInfo.out)));

    TempFolder temp;
    const json manifest = Manifest(profile);
    int ripped = 0;
    for (const json& title : manifest["titles"]) {
        if (title["discard"].get<bool>()) continue;
        const std::string number = std::to_string(title["title"].get<int>());
        // Chapter 0 looks up the whole title, without --chapter. The numbers from 1 to the chapter
        // count follow, the last one included.
        for (size_t chapter = 0; chapter <= title["chapters"].size(); ++chapter) {
            SCOPED_TRACE("title " + number + " chapter " + std::to_string(chapter));
            // The empty second entry is a place for the disc. It is filled first with the folder
            // and then with the image, so the two commands differ in nothing else.
            std::vector<std::string> args = {"locate", "", "--title", number, "--json"};
            if (chapter) args.insert(args.end(), {"--chapter", std::to_string(chapter)});
            args[1] = folder;
            const CommandResult fromFolder = Kestrin(args);
            args[1] = image;
            const CommandResult fromImage = Kestrin(args);
            ASSERT_EQ(fromImage.exitCode, 0) << fromImage.err;
            const json located = json::parse(fromImage.out);
            // Inside an image a file is named by the image's path followed by its path on the
            // disc, as in disc.iso/VIDEO_TS/VTS_01_1.VOB.
            for (const json& record : located["records"])
                EXPECT_EQ(record["file"].get<std::string>().rfind(image + "/VIDEO_TS/VTS_", 0), 0u) << record;
            EXPECT_EQ(LocateWithoutFolders(located), LocateWithoutFolders(json::parse(fromFolder.out)));
        }
        for (size_t a = 1; a <= title["audio"].size(); ++a) {
            SCOPED_TRACE("title " + number + " audio " + std::to_string(a));
            std::string outputs[2];
            // 0 is the folder and 1 the image. The same stream is ripped from both, and since the
            // decoded audio, the tags and the encoder are then the same, the files must agree to
            // the byte.
            for (int i = 0; i < 2; ++i) {
                const std::string out = temp / ((i ? "image-" : "folder-") + number + "-" + std::to_string(a) + ".flac");
                const CommandResult rip =
                    Kestrin({"rip", i ? image : folder, "--title", number, "--audio", std::to_string(a), "-o", out,
                             "--album", "same"});  // the default album is each source's own name
                ASSERT_EQ(rip.exitCode, 0) << rip.err;
                outputs[i] = test_support::ReadFile(out);
            }
            EXPECT_FALSE(outputs[0].empty());
            // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print two
            // complete FLAC files on a failure.
            EXPECT_TRUE(outputs[0] == outputs[1]) << "the FLAC files differ";
            ++ripped;
        }
    }
    // If the manifest had no usable title, the loop would do nothing, so at least one comparison
    // is required.
    EXPECT_GT(ripped, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CliImage, ::testing::Values("pal169", "ntsc43", "split3", "lpcm96", "multi5"));

// Each kind of DISC the help names opens, says what it is, and rips.
TEST(CliInfo, EveryKindOfDiscTheHelpNamesWorks) {
    KESTRIN_REQUIRE_DISC("pal169");
    // The help text is checked first, so that the list of cases below and the words the user reads
    // stay together.
    const std::string help = Kestrin({"rip", "--help"}).out;
    for (const char* named : {"disc folder", "VIDEO_TS itself", "disc image", "block device", "drive letter"})
        EXPECT_NE(help.find(named), std::string::npos) << named << "\n" << help;

    const std::string folder = DiscFolder("pal169"), image = folder + "/disc.iso";
    // The loop device is an object of the test's own scope, so it stays attached while the cases
    // run. Where none can be had, device() is empty.
    test_support::LoopDevice loop(image);
    struct Case {
        std::string disc;
        Environment environment;
        std::string kind;
    };
    std::vector<Case> cases = {{folder, {}, "disc folder"},
                               {folder + "/VIDEO_TS", {}, "disc folder"},
                               {image, {}, "disc image"},
                               {"q:", {{"KESTRIN_DRIVE_Q", image}}, "disc image"}};
    // Without a loop device the reason is printed and the test goes on, because a skip would also
    // give up the folder, image and drive letter cases.
    if (!loop.device().empty())
        cases.push_back({loop.device(), {}, "block device"});
    else
        std::printf("no block device case: no loop device can be had here (%s)\n", loop.why().c_str());
    TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        const CommandResult info = Kestrin({"info", c.disc}, c.environment);
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find("\nSource: " + c.kind + "\n"), std::string::npos) << info.out;
        // The cases share one output name, so from the second on the file exists and --force is
        // needed.
        const std::string out = temp / "chapter.wav";
        const CommandResult rip =
            Kestrin({"rip", c.disc, "--title", "1", "--chapters", "2", "-o", out, "--force"}, c.environment);
        EXPECT_EQ(rip.exitCode, 0) << rip.err;
    }
}

TEST(CliRip, AnEncryptedDiscIsNamedInOneLine) {
    KESTRIN_REQUIRE_DISC("lpcm96");
    TempFolder temp;
    const std::string folder = temp / "scrambled", image = temp / "scrambled.iso";
    test_support::WriteScrambledCopy("lpcm96", folder);
    ASSERT_EQ(test_support::Run("genisoimage -quiet -dvd-video -o '" + image + "' '" + folder + "' 2>&1"), 0);
    const std::string out = temp / "out";
    // The output goes to a folder of its own beside the two copies of the disc, so that an empty
    // listing there shows that nothing was written.
    fs::create_directories(out);
    for (const std::string& disc : {folder, image}) {
        SCOPED_TRACE(disc);
        const CommandResult result = Kestrin({"rip", disc, "--title", "1", "-o", out + "/a.flac"});
        // Code 1, since the arguments are right and it is the rip that cannot be done.
        EXPECT_EQ(result.exitCode, 1);
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_FALSE(lines.empty());
        // Exactly one line may speak of the encryption: the same cause must not be told as a
        // warning, and then again as the error. The checks below require that line to be the last
        // one.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("encrypted") != std::string::npos; }),
                  1);
        EXPECT_NE(lines.back().find("the disc is encrypted (CSS)"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("libdvdcss"), std::string::npos) << lines.back();
        EXPECT_TRUE(FilesIn(out).empty());
    }
}

// A first part cut to half: chapters that start in the sectors it lacks rip
// with a warning that says how much is missing; a title in the sound parts
// rips without one.
TEST(CliRip, AShortRipWarnsWithTheLengthsAndTheSectorsSkipped) {
    KESTRIN_REQUIRE_DISC("split3");
    const uintmax_t part1 = fs::file_size(DiscFolder("split3") + "/VIDEO_TS/VTS_01_1.VOB");
    // Keeps the first half of part 1, rounded down to a whole sector: 10,000,000 bytes would give
    // 5,000,000, then 2441 sectors or 4,999,168 bytes. The order of the divisions does the
    // rounding, so the factor 2048 at the end must not be simplified away.
    test_support::CutCopy copy("split3", {{1, static_cast<int64_t>(part1 / 2 / 2048 * 2048)}});
    TempFolder temp;
    const CommandResult damaged = Kestrin({"rip", copy.root(), "--title", "1", "--chapters", "2-3", "-o", temp / "a.flac"});
    // A short rip is still a success: the code is 0, the file is kept, and the loss is told in the
    // warning.
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
    const std::regex warning(
        "^kestrin: warning: the rip is short: 0:00:(\\d\\d)\\.\\d{3} of audio obtained, 0:00:14\\.400 expected; "
        "(\\d+) sectors skipped as damaged \\(.*\\)$");
    std::smatch match;
    const std::vector<std::string> lines = Lines(damaged.err);
    // The regex groups are stored in match by the call that succeeds, and find_if stops there, so
    // they belong to the line found. They refer to the text in lines, which must therefore stay
    // alive and unchanged until they have been read.
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return std::regex_match(line, match, warning); });
    ASSERT_NE(found, lines.end()) << damaged.err;
    // The first group is the whole seconds obtained. Fewer than 13 of the 14.4 expected, and more
    // than 1000 sectors skipped, show that the numbers describe the real cut and not a rounding
    // difference.
    EXPECT_LT(std::stoi(match[1]), 13);
    EXPECT_GT(std::stoi(match[2]), 1000);
    EXPECT_TRUE(fs::exists(temp / "a.flac"));

    // Title 2 is ripped from the same damaged copy without a warning, so the damage is judged by
    // what a rip reads and not by the disc as a whole.
    const CommandResult sound = Kestrin({"rip", copy.root(), "--title", "2", "-o", temp / "b.flac"});
    ASSERT_EQ(sound.exitCode, 0) << sound.err;
    EXPECT_EQ(sound.err.find("warning"), std::string::npos) << sound.err;
}

// Every stream of a pass that comes out short says so in its own file's
// entry, with its own numbers, whether the pass reads a range (each file a
// chapter group) or the whole title with a cut last part.
TEST(CliRip, EachFileOfAShortPassSaysItIsShort) {
    KESTRIN_REQUIRE_DISC("split3");
    // part is the VOB part to cut and keepQuarters says how much of it stays. options are the
    // arguments that narrow the rip to the stretch of interest.
    const struct {
        const char* name;
        int part;
        int keepQuarters;  // of the part's sectors
        std::vector<std::string> options;
    } cases[] = {
        {"first part cut, chapters 2-3", 1, 3, {"--chapters", "2-3"}},
        {"its last part cut, whole title", 2, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string vob = DiscFolder("split3") + "/VIDEO_TS/VTS_01_" + std::to_string(c.part) + ".VOB";
        // Multiplies before it divides and then rounds down to whole sectors: of 1,000,000 bytes,
        // three quarters are 750,000, which is 366 sectors or 749,568 bytes.
        test_support::CutCopy copy("split3",
                                   {{c.part, static_cast<int64_t>(fs::file_size(vob) * c.keepQuarters / 4 / 2048 * 2048)}});
        TempFolder temp;
        std::vector<std::string> args = {"rip", copy.root(), "--title", "1", "--all-audio", "--json", "-o",
                                         temp / "a.flac"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = Kestrin(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const json summary = json::parse(result.out);
        // One file for each of the title's four audio streams, all from the same pass.
        ASSERT_EQ(summary["files"].size(), 4u) << result.out;
        std::set<std::string> obtained;
        for (const json& file : summary["files"]) {
            SCOPED_TRACE(file["file"].get<std::string>());
            ASSERT_EQ(file["warnings"].size(), 1u) << file;
            const std::string warning = file["warnings"][0];
            EXPECT_EQ(warning.rfind("the rip is short: ", 0), 0u) << warning;
            // Keeps the text up to the length obtained. Equal texts fall together in the set, so
            // more than one entry at the end means that at least two streams reported lengths of
            // their own, and not one number copied to each file.
            obtained.insert(warning.substr(0, warning.find(" of audio")));
        }
        // The numbers are each stream's own: the streams end at different
        // points of the cut.
        EXPECT_GT(obtained.size(), 1u);
    }
}

// Failures that name VOB files in a folder's terms are told in the image's
// or the device's, where no such file exists.
TEST(CliMessages, FailuresSpeakOfTheSourceTheUserGave) {
    // These three codes have messages that speak of VOB files. For an image or a device the
    // wording must change to "image" or "disc", while the code in hexadecimal stays in the line so
    // that it can still be looked up.
    for (uint32_t code : {KESTRIN_E_LOCATE_BEYOND_FILES, KESTRIN_E_EXTRACT_BEYOND_FILES, KESTRIN_E_EXTRACT_NEXT_FILE}) {
        for (const auto& [kind, word] : {std::pair{workflow::SourceKind::Image, "image"}, {workflow::SourceKind::Device, "disc"}}) {
            const std::string line = workflow::DescribeFailure(code, kind);
            EXPECT_EQ(line.find("VOB file"), std::string::npos) << line;
            EXPECT_NE(line.find(word), std::string::npos) << line;
            char hex[16];
            std::snprintf(hex, sizeof hex, "(0x%08X)", code);
            EXPECT_NE(line.find(hex), std::string::npos) << line;
        }
        // A folder does contain VOB files, so for it the line is the plain one from
        // DescribeResult.
        EXPECT_EQ(workflow::DescribeFailure(code, workflow::SourceKind::Folder), workflow::DescribeResult(code));
    }
    // A message that names no file is the same for each kind of source.
    EXPECT_EQ(workflow::DescribeFailure(KESTRIN_E_STOPPED, workflow::SourceKind::Image), workflow::DescribeResult(KESTRIN_E_STOPPED));
}

// Every option that --help shows is in the manual page and in both shell
// completions.
TEST(CliManual, TheManualPageAndCompletionsHaveEveryOptionOfHelp) {
    const std::string source = KESTRIN_TEST_SOURCE_DIR;
    std::string manual = test_support::ReadFile(source + "/doc/kestrin.1");
    const std::string bash = test_support::ReadFile(source + "/completions/kestrin.bash");
    const std::string zsh = test_support::ReadFile(source + "/completions/_kestrin");
    // An empty text means that a file could not be read or has no content. Stopping here gives one
    // clear failure instead of one for each option.
    ASSERT_FALSE(manual.empty() || bash.empty() || zsh.empty());
    // roff writes a hyphen as \-.
    manual = std::regex_replace(manual, std::regex("\\\\-"), "-");
    // An option is one or two hyphens and a lower-case word, at the start of a line or after white
    // space, a comma or an opening bracket. A hyphen inside a word, as in "side-by-side", is
    // therefore not taken for one. The second group is the option itself.
    const std::regex option("(^|[\\s,\\[])(--?[a-z][a-z-]*)");
    size_t seen = 0;
    for (const char* command : {"info", "locate", "rip", "verify"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(manual.find(std::string(".B kestrin ") + command), std::string::npos);
        const std::string help = Kestrin({command, "--help"}).out;
        for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[2];
            // The option must stand by itself: neither a letter nor a hyphen may touch it on
            // either side. Otherwise "-v" would be found inside "--verify" and the check would
            // pass without it.
            const std::regex word("(^|[^a-z-])" + name + "([^a-z-]|$)");
            EXPECT_TRUE(std::regex_search(manual, word)) << name << " is not in kestrin.1";
            EXPECT_TRUE(std::regex_search(bash, word)) << name << " is not in the bash completion";
            EXPECT_TRUE(std::regex_search(zsh, word)) << name << " is not in the zsh completion";
            ++seen;
        }
    }
    // Guards the test itself. If the layout of the help changed so that the pattern found nothing,
    // the loops would pass without a single comparison.
    EXPECT_GT(seen, 20u);
}

// --- The README -----------------------------------------------------------------

// The fenced block after <!-- marker --> in a page of the source tree.
std::string ReadmeBlock(const std::string& marker, const std::string& page = "README.md") {
    const std::string readme = test_support::ReadFile(std::string(KESTRIN_TEST_SOURCE_DIR) + "/" + page);
    const size_t at = readme.find("<!-- " + marker + " -->");
    // Without the marker the result is empty. Parsed as JSON without exceptions, that is no
    // object, which is how the schema tests notice it.
    if (at == std::string::npos) return {};
    // The text starts after the newline that ends the opening fence, so a language name behind the
    // three backquotes is skipped. It runs up to the next three backquotes, so a block cannot
    // contain them itself.
    const size_t open = readme.find("```", at), start = readme.find('\n', open) + 1;
    return readme.substr(start, readme.find("```", start) - start);
}

// The subset of JSON Schema the documented schemas use: type (one or a
// list), enum, required, properties, additionalProperties false, items, and
// $ref to a "#/definitions/..." of the schema.
void CheckAgainstSchema(const json& value, const json& schema, const std::string& where, const json* root = nullptr) {
    // A caller from outside leaves root out, and the schema given is then the root. The recursive
    // calls pass it on, because a $ref counts from the top of the document and not from the part
    // being checked.
    if (!root) root = &schema;
    if (schema.contains("$ref")) {
        const std::string ref = schema["$ref"];
        ASSERT_EQ(ref.rfind("#/", 0), 0u) << where << ": " << ref;
        // Dropping the '#' leaves a JSON pointer: "#/definitions/title" becomes
        // "/definitions/title". The value is then judged by that part alone, so other keys beside
        // a $ref have no effect.
        CheckAgainstSchema(value, root->at(json::json_pointer(ref.substr(1))), where, root);
        return;
    }
    if (schema.contains("type")) {
        // A single type is wrapped in an array, so that one loop serves both spellings. With a
        // list the value needs to fit just one of its types, as in a number that may be null.
        const json types = schema["type"].is_array() ? schema["type"] : json::array({schema["type"]});
        bool fits = false;
        for (const json& type : types) {
            const std::string t = type;
            // A whole number fits both "integer" and "number", while 2.5 fits only "number". A
            // type word outside these six fits nothing and so is reported.
            fits = fits || (t == "object" && value.is_object()) || (t == "array" && value.is_array()) ||
                   (t == "string" && value.is_string()) || (t == "boolean" && value.is_boolean()) ||
                   (t == "integer" && value.is_number_integer()) || (t == "number" && value.is_number()) ||
                   (t == "null" && value.is_null());
        }
        EXPECT_TRUE(fits) << where << " is " << value.dump() << ", not " << types.dump();
    }
    if (schema.contains("enum"))
        EXPECT_NE(std::find(schema["enum"].begin(), schema["enum"].end(), value), schema["enum"].end())
            << where << " = " << value.dump();
    if (value.is_object()) {
        // Keys the schema requires must be there. A schema without the list requires none.
        for (const json& key : schema.value("required", json::array()))
            EXPECT_TRUE(value.contains(key.get<std::string>())) << where << " lacks " << key;
        for (const auto& [key, item] : value.items()) {
            const bool known = schema.contains("properties") && schema["properties"].contains(key);
            if (!known) {
                // Unless the schema sets additionalProperties to false, further keys are allowed.
                // An unknown key has no schema of its own, so its value is not looked into either
                // way.
                EXPECT_TRUE(schema.value("additionalProperties", true)) << where << " has undocumented " << key;
                continue;
            }
            CheckAgainstSchema(item, schema["properties"][key], where + "." + key, root);
        }
    }
    if (value.is_array() && schema.contains("items"))
        for (size_t i = 0; i < value.size(); ++i)
            CheckAgainstSchema(value[i], schema["items"], where + "[" + std::to_string(i) + "]", root);
}

TEST(CliReadme, InfoJsonFollowsTheDocumentedSchema) {
    // The documentation is the source of the schema, so a field added to the output without a line
    // in docs/json.md fails this test.
    const json schema = json::parse(ReadmeBlock("info-schema", "docs/json.md"), nullptr, false);
    ASSERT_TRUE(schema.is_object()) << "no schema in docs/json.md";
    int checked = 0;
    for (const std::string profile : {"pal169", "ntsc43", "lpcm96", "split3", "multi5"}) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        const CommandResult result = Kestrin({"info", "--json", DiscFolder(profile)});
        ASSERT_EQ(result.exitCode, 0);
        CheckAgainstSchema(json::parse(result.out), schema, "info");
        ++checked;
    }
    EXPECT_GT(checked, 0);
    // The check itself: a field the schema does not name, and a wrong type.
    const json sample = json::parse(Kestrin({"info", "--json", DiscFolder("ntsc43")}).out);
    // Three ways to break a good document, one at a time: a field too many, a string where a
    // boolean belongs, and a schema number that is not the documented one.
    for (const auto& [path, value] : std::vector<std::pair<std::string, json>>{
             {"/titles/0/surprise", 1}, {"/titles/0/usable", "yes"}, {"/schema", 1}}) {
        SCOPED_TRACE(path);
        json broken = sample;
        // On a document that is not const, a JSON pointer that leads to no member creates it,
        // which is how the extra field gets in.
        broken[json::json_pointer(path)] = value;
        // Expects exactly one non-fatal failure whose text contains "info". Each change must
        // therefore offend against one rule only, and the check must report it once.
        EXPECT_NONFATAL_FAILURE(CheckAgainstSchema(broken, schema, "info"), "info");
    }
}

// The summaries of rip --json (a run, a dry run, several discs) and of
// verify --json follow the schemas in docs/json.md.
TEST(CliReadme, RipAndVerifyJsonFollowTheDocumentedSchemas) {
    KESTRIN_REQUIRE_DISC("pal169");
    const json rip = json::parse(ReadmeBlock("rip-schema", "docs/json.md"), nullptr, false);
    const json verify = json::parse(ReadmeBlock("verify-schema", "docs/json.md"), nullptr, false);
    ASSERT_TRUE(rip.is_object() && verify.is_object()) << "no rip or verify schema in docs/json.md";
    TempFolder temp;
    const std::string disc = DiscFolder("pal169");
    // This run also writes the log that the verify part below reads, and the files that the dry
    // run finds already there.
    CommandResult result = Kestrin({"rip", disc, "--split-chapters", "--log", "-o", temp / "s/x.flac", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json summary = json::parse(result.out);
    CheckAgainstSchema(summary, rip, "rip");
    EXPECT_EQ(summary["log"], temp / "s/kestrin.log");
    EXPECT_EQ(summary["source"]["kind"], "folder");
    EXPECT_FALSE(summary["source"]["ifo_md5"].empty());
    ASSERT_EQ(summary["files"].size(), 3u);
    EXPECT_EQ(summary["files"][0]["audio"]["sample_rate"], 48000);
    // A dry run that would skip everything, and a run of two discs, one
    // of which fails before its plan.
    result = Kestrin({"rip", disc, "--split-chapters", "--skip-existing", "--dry-run", "-o", temp / "s/x.flac", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json dry = json::parse(result.out);
    CheckAgainstSchema(dry, rip, "dry run");
    // With --skip-existing the three files are listed as skipped, and none is left to write. The
    // document must follow the same schema even so.
    EXPECT_EQ(dry["skipped"].size(), 3u);
    EXPECT_TRUE(dry["files"].empty());
    // The second run of one disc finds the first one's file: a failed entry.
    result = Kestrin({"rip", disc, disc, "--json", "-o", temp / "two/{disc}.flac"});
    // The exit code is not checked, because the second of the two runs is meant to fail. Both are
    // still reported, as an array with one entry for each disc.
    const json runs = json::parse(result.out);
    ASSERT_TRUE(runs.is_array() && runs.size() == 2u) << result.out;
    for (const json& each : runs) CheckAgainstSchema(each, rip, "disc run");
    // The first run had to create the folder and says so. The second found it there and leaves the
    // key out, rather than giving an empty list.
    EXPECT_EQ(runs[0]["folders_made"], json::array({temp / "two"}));
    EXPECT_FALSE(runs[1].contains("folders_made"));

    result = Kestrin({"verify", temp / "s/kestrin.log", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    CheckAgainstSchema(json::parse(result.out), verify, "verify");
    // Takes away the second of the logged files, so files[1] must be the entry reported as
    // missing. A difference gives exit code 1, while a log that could not be used as an argument
    // would be another matter.
    fs::remove(temp / "s/x-02.flac");
    result = Kestrin({"verify", temp / "s/kestrin.log", "--json"});
    EXPECT_EQ(result.exitCode, 1);
    const json differs = json::parse(result.out);
    CheckAgainstSchema(differs, verify, "verify");
    EXPECT_EQ(differs["files"][1]["status"], "missing");

    // The check itself.
    json broken = summary;
    broken["files"][0]["surprise"] = 1;
    EXPECT_NONFATAL_FAILURE(CheckAgainstSchema(broken, rip, "rip"), "rip");
}

// Every line of the README's example block, with DISC a sample disc, in a
// folder of its own.
TEST(CliReadme, TheExamplesRunAsWritten) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string block = ReadmeBlock("readme-examples");
    int ran = 0;
    for (std::string line : Lines(block)) {
        // Cuts off a remark at the end of the line. Without one, find returns npos and substr
        // keeps the whole line.
        line = line.substr(0, line.find(" #"));
        if (line.rfind("kestrin ", 0) != 0) continue;
        std::vector<std::string> args;
        std::istringstream words(line.substr(8));
        // Words are split at white space only and DISC is replaced where it is a word by itself,
        // so this block must do without quoted arguments.
        for (std::string word; words >> word;) args.push_back(word == "DISC" ? DiscFolder("pal169") : word);
        SCOPED_TRACE(line);
        TempFolder temp;
        // --force and --keep-both need a file to act on.
        if (line.find("--force") != std::string::npos || line.find("--keep-both") != std::string::npos)
            test_support::WriteFile(temp / "film.flac", "an older rip");
        const CommandResult result = Kestrin(args, {}, temp.path());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        ++ran;
    }
    // A block that was renamed or emptied would run nothing and pass, so a least number of
    // examples is required.
    EXPECT_GE(ran, 10);
}

// The README's shelf block, line after line in one folder, with SHELF a
// folder that holds a copy of a sample disc; its folder takes the disc's
// name where the README shows a label's.
TEST(CliReadme, TheShelfExamplesRunAsWritten) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    fs::create_directories(temp / "shelf");
    fs::copy(DiscFolder("pal169"), temp / "shelf/pal169", fs::copy_options::recursive);
    fs::create_directories(temp / "out");
    int ran = 0;
    for (std::string line : Lines(ReadmeBlock("readme-shelf"))) {
        line = line.substr(0, line.find(" #"));
        if (line.rfind("kestrin ", 0) != 0) continue;
        // The 10 characters replaced are the opening quote and "Film One/". This has to happen
        // before the quotes are removed and the line is split, since the space in the name would
        // otherwise make two words of it. The loop ends because the new text does not contain the
        // old.
        for (size_t at; (at = line.find("'Film One/")) != std::string::npos;) line.replace(at, 10, "pal169/");
        std::erase(line, '\'');
        std::vector<std::string> args;
        std::istringstream words(line.substr(8));
        for (std::string word; words >> word;) args.push_back(word == "SHELF" ? temp / "shelf" : word);
        SCOPED_TRACE(line);
        // All lines run in the same folder, so a later example can build on the files of an
        // earlier one, and their order in the README counts.
        const CommandResult result = Kestrin(args, {}, temp / "out");
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        ++ran;
    }
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(fs::exists(temp / "out/pal169/t01-a1-eng.flac"));
}

// Every example of the manual, each paragraph in a folder of its own, with
// its discs a copy of a sample disc (and ~/discs a folder that holds it).
TEST(CliReadme, TheManualsExamplesRunAsWritten) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    fs::create_directories(temp / "shelf");
    const std::string disc = temp / "shelf/pal169";
    fs::copy(DiscFolder("pal169"), disc, fs::copy_options::recursive);
    const std::string page = test_support::ReadFile(std::string(KESTRIN_TEST_SOURCE_DIR) + "/doc/kestrin.1");
    const size_t from = page.find(".SH EXAMPLES"), to = page.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    // Starts with one empty paragraph so that back() is valid from the first line on. Each .RE
    // opens another, and those that get no command are passed over later.
    std::vector<std::vector<std::string>> paragraphs(1);
    std::string pending;
    for (std::string line : Lines(page.substr(from, to - from))) {
        if (line == ".RE") paragraphs.emplace_back();
        if (line.rfind(".B ", 0) != 0) continue;
        line = line.substr(3);
        if (line.size() > 1 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
        // A line that ends in "\e", roff's way to print a backslash, goes on in the next. The two
        // characters are dropped and the text is held in pending, so a command shown on two lines
        // is joined to one before it is stored.
        const bool continued = line.size() > 2 && line.compare(line.size() - 2, 2, "\\e") == 0;
        pending += continued ? line.substr(0, line.size() - 2) : line;
        if (continued) continue;
        if (pending.rfind("kestrin ", 0) == 0) paragraphs.back().push_back(pending);
        pending.clear();
    }
    int ran = 0;
    for (const std::vector<std::string>& paragraph : paragraphs) {
        if (paragraph.empty()) continue;
        // A new folder for each paragraph. The lines within one share it, so a verify example can
        // find the log of the rip above it.
        const std::string out = temp / ("run" + std::to_string(ran));
        fs::create_directories(out);
        test_support::WriteFile(out + "/songs.txt", "Opening\nMiddle\nClose\n");
        for (const std::string& line : paragraph) {
            SCOPED_TRACE(line);
            // Words as a shell splits them, single quotes included.
            std::vector<std::string> args;
            std::string word;
            bool quoted = false, any = false;
            // The space added at the end closes the last word, so no extra step is needed after
            // the loop. any says that a word has begun, which lets a pair of quotes with nothing
            // between them count as an empty argument. "-o 'a b.flac'" gives the two words -o and
            // a b.flac.
            for (const char c : line.substr(8) + " ") {
                if (c == '\'') quoted = !quoted, any = true;
                else if (c == ' ' && !quoted) {
                    if (any) args.push_back(word);
                    word.clear();
                    any = false;
                } else word += c, any = true;
            }
            for (std::string& arg : args) {
                // The manual's devices, images and folders do not exist here, so whole arguments
                // that name them are replaced. Options and patterns pass through as written.
                if (arg == "/dev/sr0" || arg == "film.iso" || arg == "concert.iso") arg = disc;
                else if (arg == "~/discs") arg = temp / "shelf";
                else if (arg == "Film One/kestrin.log") arg = "pal169/kestrin.log";
            }
            const CommandResult result = Kestrin(args, {}, out);
            EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        }
        ++ran;
    }
    EXPECT_GE(ran, 6);
}

// --- Messages ----------------------------------------------------------------------

// Every result code in the public headers has a message of its own.
TEST(CliMessages, EveryResultCodeHasItsOwnLine) {
    // Reads the codes from the text of the headers, so a new #define is covered without a change
    // here. The groups are the full name, its prefix and the hexadecimal value.
    const std::regex define("#define ((KESTRIN_E|CORVANE_ERR)_\\w+)\\s+(0x[0-9A-Fa-f]+)u");
    std::set<std::string> messages;
    int codes = 0;
    for (const char* header : {KESTRIN_PUBLIC_HEADER, CORVANE_PUBLIC_HEADER}) {
        const std::string text = test_support::ReadFile(header);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), define); it != std::sregex_iterator(); ++it) {
            const uint32_t code = static_cast<uint32_t>(std::stoul((*it)[3], nullptr, 16));
            const std::string message = workflow::DescribeResult(code);
            char hex[16];
            // The line must contain the code in this form, with eight upper-case digits: 3
            // characters before them, one after and the final zero make 13, which fit in the 16.
            std::snprintf(hex, sizeof hex, "(0x%08X)", code);
            EXPECT_NE(message.find(hex), std::string::npos) << (*it)[1];
            // These are the general texts for whole groups of codes. A public code whose message
            // begins with one of them has fallen through to the group, which is what this test is
            // to prevent.
            for (const char* group :
                 {"damaged or unexpected disc data", "bad argument or out of range", "file error", "unknown error"})
                EXPECT_NE(message.rfind(group, 0), 0u) << (*it)[1] << " has no message of its own";
            EXPECT_EQ(message.find('\n'), std::string::npos);
            ++codes;
        }
    }
    EXPECT_GT(codes, 30);
    EXPECT_TRUE(kestrin::IsStopResult(KESTRIN_E_STOPPED));
    EXPECT_TRUE(kestrin::IsStopResult(KESTRIN_E_STOPPED_WHILE_PAUSED));
    EXPECT_TRUE(kestrin::IsStopResult(CORVANE_ERR_STOPPED));
    EXPECT_FALSE(kestrin::IsStopResult(KESTRIN_OK));
    // A code that is in neither header still gets a useful line: its group and its number.
    EXPECT_EQ(workflow::DescribeResult(0x1234B004u), "file error (0x1234B004)");
}

// --- Batches: one pass per title and range, conversions side by side ------------

std::string Bytes(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a caller that compares two files
    // must also make sure that one of them has content.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of a batch holds what the one-stream rip of its title, range
// and stream writes, whether its conversions run one at a time or side by
// side: headers, tags and audio to the byte. split3's title runs over three
// VOB parts; --title all makes two passes, the second read while the first
// one's files convert.
TEST(CliBatch, FilesMatchOneStreamRipsAtAnyJobCount) {
    struct Case {
        const char* disc;
        std::vector<std::string> select;
        const char* extension;
        std::vector<std::string> tags;  // given to the single rips too
        const char* mark = nullptr;     // what chapter marks leave in a whole title of two chapters
    };
    const Case cases[] = {
        {"multi5", {"--all-audio"}, "wav", {}},
        {"multi5", {"--title", "all", "--all-audio"}, "wav", {}},
        {"multi5", {"--chapters", "2", "--all-audio"}, "flac", {}},
        {"split3", {"--all-audio"}, "wav", {"--artist", "Band"}},
        // Title 2's two chapters make each of its files a chapter group
        // with marks; title 1's one chapter a single file, or with --cue a
        // group of one chapter.
        {"multi5", {"--title", "all", "--all-audio"}, "flac", {"--cue"}, "CHAPTER002="},
        {"multi5", {"--title", "2", "--all-audio"}, "mp3", {"--artist", "Band"}, "CHAP"},
        // The AC-3 stream is copied by the pass itself, the others encoded.
        {"multi5", {"--chapters", "1", "--all-audio"}, "ac3", {}},
    };
    for (const Case& c : cases) {
        KESTRIN_REQUIRE_DISC(c.disc);
        SCOPED_TRACE(std::string(c.disc) + " " + c.select[0] + " " + c.extension);
        TempFolder temp;
        // Keeps the list of files of each run under its number of jobs, so that the same entry of
        // both can be compared.
        std::map<unsigned, json> runs;
        for (const unsigned jobs : {1u, 4u}) {
            std::vector<std::string> args = {"rip", DiscFolder(c.disc), "--json", "--jobs", std::to_string(jobs),
                                             "-o", temp / ("j" + std::to_string(jobs) + "/x." + c.extension)};
            args.insert(args.end(), c.select.begin(), c.select.end());
            args.insert(args.end(), c.tags.begin(), c.tags.end());
            const CommandResult result = Kestrin(args);
            ASSERT_EQ(result.exitCode, 0) << result.err;
            runs[jobs] = json::parse(result.out)["files"];
        }
        ASSERT_GE(runs[1].size(), 4u);
        // The loop takes entry i from both lists, so they must be equally long. The names are then
        // compared one by one, as more jobs must not change the order of the summary.
        ASSERT_EQ(runs[1].size(), runs[4].size());
        for (size_t i = 0; i < runs[1].size(); ++i) {
            const json& file = runs[1][i];
            const std::string one = file["file"], four = runs[4][i]["file"];
            EXPECT_EQ(fs::path(one).filename(), fs::path(four).filename());
            // Title and stream are taken from the summary entry, so the single rip asks for
            // exactly what the batch says it wrote.
            std::vector<std::string> args = {"rip", DiscFolder(c.disc), "--title", std::to_string(file["title"].get<int>()),
                                             "--audio", std::to_string(file["stream"].get<int>()), "-q",
                                             "-o", temp / ("single/" + std::to_string(i) + "." + c.extension)};
            // null means the whole title. Otherwise passing the first chapter is enough, since the
            // cases with --chapters select one chapter each.
            if (!file["chapters"].is_null())
                args.insert(args.end(), {"--chapters", std::to_string(file["chapters"]["first"].get<int>())});
            args.insert(args.end(), c.tags.begin(), c.tags.end());
            const CommandResult single = Kestrin(args);
            ASSERT_EQ(single.exitCode, 0) << single.err;
            const fs::path singleFile = temp / ("single/" + std::to_string(i) + "." + c.extension);
            const std::string expected = Bytes(singleFile);
            // Must come before the comparisons, because files that could not be read would all be
            // empty and thus equal.
            ASSERT_GT(expected.size(), 1000u);
            EXPECT_TRUE(Bytes(one) == expected) << one;
            EXPECT_TRUE(Bytes(four) == expected) << four;
            // Only title 2 has a second chapter, so only there can a mark be looked for. Without
            // this check, files that all lack their marks would still agree with each other.
            if (c.mark && file["title"] == 2) {
                EXPECT_NE(expected.find(c.mark), std::string::npos) << "no chapter marks in " << one;
            }
            if (std::find(c.tags.begin(), c.tags.end(), "--cue") == c.tags.end()) continue;
            // The cue sheets differ in the name of the file they describe.
            std::string cue = Bytes(fs::path(singleFile).replace_extension(".cue"));
            const std::string singleName = singleFile.filename().string();
            // The replaced text is the file name inside the sheet, say 0.flac by the batch's own
            // name. After that the sheets must agree to the byte, times included.
            cue.replace(cue.find(singleName), singleName.size(), fs::path(one).filename().string());
            EXPECT_EQ(Bytes(fs::path(one).replace_extension(".cue")), cue);
            EXPECT_EQ(Bytes(fs::path(four).replace_extension(".cue")), cue);
        }
    }
}

// A batch of five conversions stopped while they run side by side: no
// file, no staged name, no intermediate and no folder it made is left;
// single files of one chapter, and files with chapter marks of the whole
// title, whose chapters' intermediates convert together.
TEST(JobControlBatch, CtrlCWhileConvertingSideBySideLeavesNothing) {
    KESTRIN_REQUIRE_DISC("multi5");
    struct Case {
        std::vector<std::string> select;
        const char* output;
        int delayMs;  // at each percent, so that the bar is drawn while the conversions run
    };
    // MP3's slower encoding gives the marks' conversions most of the bar.
    for (const Case& c : {Case{{"--chapters", "2"}, "new/b.flac", 40}, Case{{}, "new/b.mp3", 60}}) {
        const std::vector<std::string>& select = c.select;
        SCOPED_TRACE(c.output);
        TempFolder temp, tmpdir;
        Environment environment = SlowedDown(c.delayMs);
        environment["TMPDIR"] = tmpdir.path();
        std::vector<std::string> args = {KESTRIN_CLI_BINARY, "rip", DiscFolder("multi5"), "--all-audio", "--jobs", "5",
                                         "-o", temp / c.output};
        args.insert(args.end(), select.begin(), select.end());
        cli_test::TerminalSession session(args, environment);
        // Waits for the first bar of the converting phase. From there on several conversions may
        // be running at once, which is the state to be interrupted.
        ASSERT_TRUE(session.WaitFor([](const std::string& out) { return Shows(out, "converting", 1, 99); },
                                    std::chrono::seconds(60)))
            << session.output();
        session.Type("\x03");
        EXPECT_EQ(session.WaitExit(std::chrono::seconds(20)), 130) << session.output();
        const std::string& output = session.output();
        EXPECT_NE(output.find("kestrin: stopped"), std::string::npos) << output;
        // Files finished in plan order before the stop stay, complete, and were
        // told; nothing else is there.
        std::set<std::string> told;
        const std::regex wrote("Wrote (\\S+)");
        for (auto it = std::sregex_iterator(output.begin(), output.end(), wrote); it != std::sregex_iterator(); ++it)
            told.insert((*it)[1]);
        // Five files were planned, so fewer than five reported means that the stop came before the
        // end and the test has tried what it is meant to try.
        EXPECT_LT(told.size(), 5u) << output;
        // With no file finished, the folder that the run made has no reason to stay, so it must be
        // gone as well.
        if (told.empty()) EXPECT_FALSE(fs::exists(temp / "new")) << output;
        if (fs::exists(temp / "new"))
            for (const std::string& name : FilesIn(temp / "new")) EXPECT_EQ(told.count(temp / ("new/" + name)), 1u) << name;
        // The destination holds either the folder "new" or nothing at all, so no staged file can
        // lie beside it.
        EXPECT_EQ(FilesIn(temp.path()).size(), fs::exists(temp / "new") ? 1u : 0u);
        EXPECT_TRUE(FilesIn(tmpdir.path()).empty());
    }
}

}  // namespace

namespace {

// The dry run prints the plan's own JSON: a host that makes the plan in
// the process sees the files, names, modes and tags the command shows.
TEST(CliRip, TheDryRunPrintsThePlansJson) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string pattern = temp / "t{title}-{audio}.flac";
    const auto dry = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "--audio", "1,3", "--chapters", "2-3",
                              "--artist", "Someone", "--tag", "MOOD=calm", "-o", pattern, "--dry-run", "--json"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;

    std::string error;
    const std::unique_ptr<workflow::DiscSession> disc = workflow::DiscSession::Open(DiscFolder("pal169"), &error);
    ASSERT_TRUE(disc) << error;
    // The request repeats the command line above option by option. The two must be changed
    // together, because the comparison at the end shows only that the command and the library make
    // the same plan of the same wishes.
    workflow::RipRequest request;
    request.titles = workflow::RipRequest::Titles::List;
    request.titleNumbers = {1};
    request.streams = workflow::RipRequest::Streams::Numbers;
    request.streamNumbers = {1, 3};
    request.firstChapter = 2;
    request.lastChapter = 3;
    request.tags = {{"artist", "Someone"}, {"MOOD", "calm"}};
    request.output = pattern;
    const kestrin::PrivateFolder runFolder;
    workflow::RipPlan plan;
    workflow::PlanRefusal refusal;
    ASSERT_TRUE(workflow::PlanDisc(*disc, request, runFolder, {}, &plan, &refusal)) << refusal.message;
    const json files = workflow::DryRunSummary(plan)["files"];
    // Title 1 with streams 1 and 3 makes two files. The count is checked so that two empty lists
    // cannot pass as equal.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(json::parse(dry.out)["files"], files);
    EXPECT_EQ(json::parse(dry.out)["warnings"], json(plan.warnings));
}

}  // namespace
