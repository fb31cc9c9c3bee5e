// Runs of the kestrin command over several discs: each disc's name from its
// volume label, a folder per disc, the name fields of -o and --name, and a
// disc that fails in the middle of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::DiscFolder;
using test_support::TempFolder;

cli_test::CommandResult Kestrin(std::vector<std::string> args, const std::string& workingFolder = {}) {
    args.insert(args.begin(), KESTRIN_CLI_BINARY);
    return cli_test::RunCommand(args, {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-disc-runs-test-registry"}},
                                workingFolder);
}

std::string Shell(const std::string& command) {
    std::string out;
    test_support::Run(command, &out);
    return out;
}

std::string Album(const std::string& file) {
    const json probe =
        json::parse(Shell("ffprobe -v error -of json -show_entries format_tags '" + file + "'"), nullptr, false);
    for (const auto& [key, value] : probe["format"]["tags"].items())
        if (key == "ALBUM" || key == "album") return value.get<std::string>();
    return {};
}

// A UDF image of a sample disc under a volume label of its own.
std::string LabelledImage(const TempFolder& temp, const std::string& profile, const std::string& label) {
    const std::string image = temp / (label + ".iso");
    EXPECT_EQ(test_support::Run("genisoimage -quiet -udf -dvd-video -V " + label + " -o '" + image + "' '" +
                                DiscFolder(profile) + "' 2>&1"),
              0);
    return image;
}

TEST(DiscRuns, TwoLabelledImagesInOneRunGiveTwoFoldersAndAWordThatIsNoDiscStopsTheRunFirst) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string first = LabelledImage(temp, "pal169", "FIRST_NIGHT");
    const std::string second = LabelledImage(temp, "pal169", "SECOND_NIGHT");
    const std::string out = temp / "out";
    fs::create_directories(out);

    const auto info = Kestrin({"info", first, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["label"], "FIRST_NIGHT");
    EXPECT_NE(Kestrin({"info", second}).out.find("\nLabel: SECOND_NIGHT\n"), std::string::npos);

    // Every disc is opened before the first rip: one that is no disc stops
    // the run with nothing written, and a word after --log is taken for the
    // log's name it most likely was.
    const std::string missing = temp / "no-such-disc";
    const auto refused = Kestrin({"rip", first, missing, second, "--title", "1"}, out);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("no such folder, image or device: " + missing), std::string::npos) << refused.err;
    const auto logWord = Kestrin({"rip", first, "-o", "m.flac", "--log", "m.log"}, out);
    EXPECT_EQ(logWord.exitCode, 2);
    EXPECT_NE(logWord.err.find("m.log is not a disc; did you mean --log=m.log?"), std::string::npos) << logWord.err;
    EXPECT_TRUE(fs::is_empty(out));

    const auto rip = Kestrin({"rip", first, second, "--title", "1"}, out);
    EXPECT_EQ(rip.exitCode, 0) << rip.err;
    // Each label folder the run made is said, as any other folder it makes.
    EXPECT_NE(rip.out.find("made folder " + out + "/First Night\n"), std::string::npos) << rip.out;
    EXPECT_NE(rip.out.find("made folder " + out + "/Second Night\n"), std::string::npos) << rip.out;
    for (const std::string name : {"First Night", "Second Night"}) {
        SCOPED_TRACE(name);
        const std::string file = out + "/" + name + "/t01-a1-eng.flac";
        ASSERT_TRUE(fs::exists(file)) << rip.out << rip.err;
        EXPECT_EQ(Album(file), name);  // the readable label is the default album
    }

    // A folder of discs stands for them all; the dry run lists every disc's
    // files and writes nothing.
    const auto plan = Kestrin({"rip", temp.path(), "--recursive", "--title", "1", "--dry-run", "--json", "-o",
                               out + "/again/{disc}.flac"});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    const json summaries = json::parse(plan.out);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0]["files"][0]["file"], out + "/again/First Night.flac");
    EXPECT_EQ(summaries[1]["files"][0]["file"], out + "/again/Second Night.flac");
    EXPECT_FALSE(fs::exists(out + "/again"));
    const auto empty = Kestrin({"info", out + "/First Night", "--recursive"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("holds no disc folder"), std::string::npos) << empty.err;
}

// -o DIR/ names a folder: the files keep their default names, split
// chapters are named after the disc, and so is their playlist.
TEST(DiscRuns, AnOutputEndingInASeparatorIsAFolder) {
    KESTRIN_REQUIRE_DISC("pal169");
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> files;
    } cases[] = {
        {{"-o", "rips/"}, {"rips/t01-a1-eng.flac"}},
        {{"--split-chapters", "-o", "live/"}, {"live/pal169-01.flac", "live/pal169-03.flac", "live/pal169.m3u"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.options.back());
        TempFolder temp;
        std::vector<std::string> args = {"rip", DiscFolder("pal169"), "--title", "1"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const auto rip = Kestrin(args, temp.path());
        ASSERT_EQ(rip.exitCode, 0) << rip.err;
        for (const std::string& file : row.files) EXPECT_TRUE(fs::exists(temp / file)) << file << "\n" << rip.out;
    }
}

// Two discs whose folders share a name map to one file: --force never
// lets the second replace what the first wrote in the same run.
TEST(DiscRuns, ForceNeverReplacesAFileOfTheSameRun) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    for (const char* side : {"a", "b"}) {
        fs::create_directories(temp / side);
        fs::copy(DiscFolder("pal169"), temp / (std::string(side) + "/pal169"), fs::copy_options::recursive);
    }
    const std::string out = temp / "out";
    fs::create_directories(out);
    const auto rip = Kestrin({"rip", temp / "a/pal169", temp / "b/pal169", "--title", "1", "--force"}, out);
    EXPECT_EQ(rip.exitCode, 1);
    EXPECT_NE(rip.err.find(out + "/pal169/t01-a1-eng.flac was written by this run for an earlier disc; --force "
                                 "replaces only what was there before the run"),
              std::string::npos)
        << rip.err;
    EXPECT_NE(rip.err.find("1 of 2 discs failed: " + temp / "b/pal169"), std::string::npos) << rip.err;
    EXPECT_EQ(rip.out.find("replaced"), std::string::npos) << rip.out;
}

// Two discs with one name and different contents never share a folder: in
// one run the second gets the name with its fingerprint, and so it does in
// a later run, found by the first's log there; --skip-existing then keeps
// only each disc's own files, and each log vouches for its own.
TEST(DiscRuns, TwoDiscsWithOneNameGetAFolderEach) {
    KESTRIN_REQUIRE_DISC("pal169");
    KESTRIN_REQUIRE_DISC("shortchap");
    TempFolder temp;
    fs::create_directories(temp / "a");
    fs::create_directories(temp / "b");
    fs::copy(DiscFolder("pal169"), temp / "a/concert", fs::copy_options::recursive);
    fs::copy(DiscFolder("shortchap"), temp / "b/concert", fs::copy_options::recursive);
    const std::string out = temp / "out";
    fs::create_directories(out);
    const auto id = Kestrin({"rip", temp / "b/concert", "--dry-run", "--json", "-o", "{disc_id}.flac"}, out);
    ASSERT_EQ(id.exitCode, 0) << id.err;
    const std::string second = fs::path(json::parse(id.out)["files"][0]["file"].get<std::string>()).stem().string();
    ASSERT_EQ(second.size(), 8u) << second;
    const std::string apart = "concert-" + second;

    const auto both = Kestrin({"rip", temp / "a/concert", temp / "b/concert", "--log", "--json"}, out);
    ASSERT_EQ(both.exitCode, 0) << both.err;
    const json summaries = json::parse(both.out);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[1]["warnings"].back(), out + "/concert holds the files of another disc named concert; "
                                                     "this disc's go to " + out + "/" + apart);
    const std::string firstFile = summaries[0]["files"][0]["file"], secondFile = summaries[1]["files"][0]["file"];
    EXPECT_EQ(fs::path(firstFile).parent_path(), fs::path(out + "/concert"));
    EXPECT_EQ(fs::path(secondFile).parent_path(), fs::path(out + "/" + apart));
    EXPECT_NE(test_support::ReadFile(firstFile), test_support::ReadFile(secondFile));

    // A later run of the second disc alone finds its own folder again, by
    // the first disc's log in the one they would share.
    const auto again = Kestrin({"rip", temp / "b/concert", "--log", "--skip-existing", "--json"}, out);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const json resumed = json::parse(again.out);
    EXPECT_EQ(resumed["files"], json::array()) << again.out;
    ASSERT_EQ(resumed["skipped"].size(), 1u) << again.out;
    EXPECT_EQ(resumed["skipped"][0]["file"], secondFile);
    for (const std::string folder : {"concert", apart.c_str()}) {
        const auto verify = Kestrin({"verify", out + "/" + folder + "/kestrin.log"});
        EXPECT_EQ(verify.exitCode, 0) << folder << ": " << verify.err << verify.out;
    }
}

// -o and --name share one field table: the same fields give the same name
// in either, and --name without --split-chapters names the one file.
TEST(DiscRuns, TheNameFieldsApplyToOutputAndNameAlike) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::vector<std::string> tags = {"--artist", "A/B", "--album", "Live", "--date", "1999", "--genre", "Jazz"};
    const struct {
        const char* fields;
        const char* name;
    } cases[] = {
        {"{disc}-{title}-{audio}-{lang}-{codec}", "pal169-01-2-ger-mp2"},
        {"{artist} {album} {album_artist} {date} {genre}", ""},  // no album artist: refused
        {"{artist} {album} {date} {genre} {chapters}", "A_B Live 1999 Jazz 3"},
        {"{title_number} {language} {title:1}", "1 ger 1"},
        {"{chapter}", ""},  // a whole title has no chapter: refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        std::vector<std::string> viaOutput = {"rip", DiscFolder("pal169"), "--title", "1", "--audio", "2",
                                              "--dry-run", "--json", "-o", temp / (std::string(c.fields) + ".mp3")};
        std::vector<std::string> viaName = {"rip", DiscFolder("pal169"), "--title", "1", "--audio", "2",
                                            "--dry-run", "--json", "-o", temp / "x.mp3", "--name", c.fields};
        for (auto* args : {&viaOutput, &viaName}) {
            args->insert(args->end(), tags.begin(), tags.end());
            const auto result = Kestrin(*args);
            if (!*c.name) {
                EXPECT_EQ(result.exitCode, 2) << result.out;
                EXPECT_NE(result.err.find("which has no value here"), std::string::npos) << result.err;
                continue;
            }
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(json::parse(result.out)["files"][0]["file"], temp / (std::string(c.name) + ".mp3"));
        }
    }
    // A split needs a name per chapter.
    const auto same = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "--split-chapters", "--dry-run", "-o",
                               temp / "x.flac", "--name", "{disc}"});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_NE(same.err.find("gives every chapter's file the same name"), std::string::npos) << same.err;
}

// A folder that is no disc but holds discs says --recursive takes them; a
// disc whose VOB paths cannot fit is told so, not "not a DVD-Video disc".
TEST(DiscRuns, FoldersOfDiscsAndOverLongDiscPathsAreToldApart) {
    KESTRIN_REQUIRE_DISC("pal169");
    test_support::TempFolder temp;
    const std::string shelf = temp / "shelf";
    std::filesystem::create_directories(shelf);
    test_support::CopyDiscLinkingVobs("pal169", shelf + "/one");
    test_support::CopyDiscLinkingVobs("pal169", shelf + "/two");
    auto result = Kestrin({"info", shelf});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("; it holds 2 discs (--recursive takes them)"), std::string::npos) << result.err;
    result = Kestrin({"info", temp / "shelf/one/VIDEO_TS"});
    EXPECT_EQ(result.exitCode, 0) << result.err;

    // The deepest disc that fits, and one character deeper.
    const size_t room = 259 - std::string("/VIDEO_TS/VTS_01_10.VOB").size();
    std::string deep = temp.path();
    while (room - deep.size() > 100) deep += "/" + std::string(99, 'd');
    deep += "/" + std::string(room - deep.size() - 1, 'e');
    ASSERT_EQ(deep.size(), room);
    for (const std::string& disc : {deep, deep + "x"}) {
        std::filesystem::create_directories(std::filesystem::path(disc).parent_path());
        test_support::CopyDiscLinkingVobs("pal169", disc);
        result = Kestrin({"info", disc});
        if (disc.size() == room) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "kestrin: the disc path is too long: " + disc +
                                      " (its VOB paths must fit in 259 characters)\n");
        }
    }
}

}  // namespace

namespace {

// A stream the destination format takes as it is is copied; any other is
// decoded and encoded, and -v, the dry run and the JSON summary say which.
TEST(DiscRuns, WhetherAStreamIsCopiedOrEncodedIsSaid) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const struct {
        const char* audio;  // pal169: 1 AC-3, 2 MPEG audio, 3 LPCM, 4 DTS
        const char* file;
        std::vector<std::string> extra;
        const char* mode;
        const char* text;
    } cases[] = {
        {"1", "a.ac3", {}, "copy", "copied"},
        {"2", "b.ac3", {}, "encode", "encoded (MPEG audio \u2192 AC-3 640 kbit/s)"},
        {"1", "c.ac3", {"--bitrate", "192"}, "encode", "encoded (AC-3 \u2192 AC-3 192 kbit/s)"},
        {"3", "d.flac", {}, "encode", "encoded (LPCM \u2192 FLAC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1",
                                         "--audio", c.audio, "-o", temp / c.file, "--json", "-v"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto rip = Kestrin(args);
        ASSERT_EQ(rip.exitCode, 0) << rip.err;
        EXPECT_EQ(json::parse(rip.out)["files"][0]["mode"], c.mode);
        EXPECT_NE(rip.err.find(", " + std::string(c.text) + "\n"), std::string::npos) << rip.err;
        args.erase(args.end() - static_cast<long>(c.extra.size()) - 2, args.end() - static_cast<long>(c.extra.size()));
        args.push_back("--dry-run");
        args.push_back("--force");
        const auto plan = Kestrin(args);
        EXPECT_NE(plan.out.find(", " + std::string(c.text) + ")\n"), std::string::npos) << plan.out;
    }
}

}  // namespace

namespace {

// An option the command does not have is refused with the nearest one it
// has, when one is near.
TEST(DiscRuns, AnUnknownOptionSuggestsTheNearestOne) {
    KESTRIN_REQUIRE_DISC("pal169");
    const struct {
        std::vector<std::string> args;
        const char* hint;  // empty: no option is near
    } cases[] = {
        {{"rip", DiscFolder("pal169"), "--titel", "1"}, " (did you mean --title?)"},
        {{"rip", DiscFolder("pal169"), "--split"}, " (did you mean --split-chapters?)"},
        {{"info", DiscFolder("pal169"), "--jsno"}, " (did you mean --json?)"},
        {{"locate", DiscFolder("pal169"), "--title", "1", "--chapterr=2"}, " (did you mean --chapter?)"},
        {{"rip", DiscFolder("pal169"), "--zzzzzzzz"}, " (kestrin --help lists the options)"},
        {{"riip", DiscFolder("pal169"), "--all-audio"}, "riip is not a command (did you mean rip?)"},
        {{"verfy", "x.log", "-v"}, "verfy is not a command (did you mean verify?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto result = Kestrin(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(std::string(c.hint) + "\n"), std::string::npos) << result.err;
    }
}

}  // namespace

namespace {

// A raw stream keeps no tags: the run says in one line which of the asked
// ones it leaves out, and the summary lists that line; a format with tags,
// or a run asking for none, hears nothing of it.
TEST(DiscRuns, ARawStreamSaysWhichAskedTagsItLeavesOut) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::vector<std::string> tags = {"--artist", "Someone", "--tag", "MOOD=calm"};
    const struct {
        const char* audio;  // pal169: 1 AC-3, 2 MPEG audio, 3 LPCM, 4 DTS
        const char* file;
        bool tagged;
        const char* warning;  // empty: none
    } cases[] = {
        {"2", "t.mp2", true,
         "t.mp2 is a raw MPEG audio stream copy, which keeps no tags: --artist, --tag MOOD left out (rip to .mp3 "
         "to keep them)"},
        {"1", "t.ac3", true,
         "t.ac3 is a raw AC-3 stream copy, which keeps no tags: --artist, --tag MOOD left out (rip to .flac to "
         "keep them)"},
        {"4", "t.dts", true,
         "t.dts is a raw DTS stream copy, which keeps no tags: --artist, --tag MOOD left out (rip to .flac to "
         "keep them)"},
        {"1", "u.ac3", false, ""},
        {"1", "t.flac", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1",
                                         "--audio", c.audio, "-o", temp / c.file};
        if (c.tagged) args.insert(args.end(), tags.begin(), tags.end());
        const auto rip = Kestrin(args);
        ASSERT_EQ(rip.exitCode, 0) << rip.err;
        args.insert(args.end(), {"--dry-run", "--json", "--force"});
        const auto plan = Kestrin(args);
        ASSERT_EQ(plan.exitCode, 0) << plan.err;
        const json warnings = json::parse(plan.out)["warnings"];
        if (*c.warning) {
            EXPECT_NE(rip.err.find("kestrin: warning: " + std::string(c.warning) + "\n"), std::string::npos) << rip.err;
            EXPECT_EQ(warnings, json::array({c.warning}));
        } else {
            EXPECT_EQ(rip.err.find("keeps no tags"), std::string::npos) << rip.err;
            EXPECT_EQ(warnings, json::array());
        }
    }
}

}  // namespace
