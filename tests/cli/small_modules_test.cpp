// The playlist writer, the option suggestion and the --chapter-names reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "workflow/chapter_names.h"
#include "workflow/playlist.h"
#include "suggest.h"
#include "tests/support/test_support.h"

// Checks three small pieces through their return values, output strings and error texts: playlists
// written as extended M3U, the nearest option for a mistyped one, and chapter names read from a
// text file. The playlist and chapter-name tests put real files in a temporary folder of their
// own, while the suggestion test only compares strings. Refusals are matched on a fragment of the
// message, so the rest of the wording may change freely.
TEST(Playlist, ExtendedM3uWithRelativeNames) {
    test_support::TempFolder temp;
    const std::string folder = temp / "Disc";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Seconds round to the nearest whole number, so 87.6 is written as 88 and 200.4 as 200, while
    // -1 stays -1. Line breaks and tabs in a title become spaces, since a raw newline would end
    // the #EXTINF line early.
    const std::vector<workflow::PlaylistEntry> entries = {
        {folder + "/01 Intro.flac", 87.6, "The Band - Intro"},
        {folder + "/sub/02 Song.flac", 200.4, "Two\nlines\ttab"},
        {temp / "elsewhere.flac", -1, ""},
    };
    std::string error, written;
    // Starts as true so that the later check proves the call itself sets it to false.
    bool replaced = true;
    const std::string expected =
        "#EXTM3U\n"
        "#EXTINF:88,The Band - Intro\n01 Intro.flac\n"
        "#EXTINF:200,Two lines tab\nsub/02 Song.flac\n"
        "#EXTINF:-1,\n../elsewhere.flac\n";
    ASSERT_TRUE(workflow::WritePlaylist(folder + "/Disc.m3u", entries, nullptr, &written, &replaced, &error)) << error;
    EXPECT_EQ(written, folder + "/Disc.m3u");
    EXPECT_FALSE(replaced);
    EXPECT_EQ(test_support::ReadFile(folder + "/Disc.m3u"), expected);
    // A playlist already there is kept: the new one takes a free name in the
    // same folder, so its relative entries still hold.
    ASSERT_TRUE(workflow::WritePlaylist(folder + "/Disc.m3u", entries, nullptr, &written, &replaced, &error)) << error;
    EXPECT_NE(written, folder + "/Disc.m3u");
    EXPECT_EQ(std::filesystem::path(written).parent_path(), std::filesystem::path(folder));
    EXPECT_EQ(test_support::ReadFile(written), expected);

    // A relative playlist path and relative files.
    std::string text;
    // The shared out/ is dropped because entries are relative to the playlist's folder, and 1.49
    // seconds rounds down to 1.
    ASSERT_TRUE(workflow::PlaylistText("out/list.m3u", {{"out/a.flac", 1.49, "A"}}, &text, &error));
    EXPECT_EQ(text, "#EXTM3U\n#EXTINF:1,A\na.flac\n");

    // A path can't be cleaned like a title, as it would then point to another file, so a newline
    // in it fails the whole playlist.
    EXPECT_FALSE(workflow::PlaylistText("list.m3u", {{"bad\nname.flac", 1, "x"}}, &text, &error));
    EXPECT_FALSE(workflow::PlaylistText("list.m3u", {{"", 1, "x"}}, &text, &error));
    EXPECT_FALSE(
        workflow::WritePlaylist(temp / "no/such/folder/list.m3u", entries, nullptr, &written, &replaced, &error));
    EXPECT_NE(error.find("could not write"), std::string::npos);
}

TEST(Suggest, NearestOptionOrNone) {
    const std::vector<std::string> options = {"--title", "--audio", "--split-chapters", "--chapter-names",
                                              "--output", "--name", "--dry-run", "--skip-existing"};
    // --split is a long way from --split-chapters by edits but is the start of that option alone.
    // --n also starts just one option, --name, yet is too short to count.
    const std::pair<const char*, const char*> cases[] = {
        {"--titel", "--title"},        {"--tilte", "--title"},         {"--Title", "--title"},
        {"--audoi", "--audio"},        {"--split", "--split-chapters"}, {"--chapter-name", "--chapter-names"},
        {"--skip-exisitng", "--skip-existing"}, {"-output", "--output"}, {"--dryrun", "--dry-run"},
        {"--xyz", ""},                 {"--completely-different", ""},  {"--", ""},
        {"--n", ""},                   {"--chapter", "--chapter-names"}, {"", ""},
    };
    for (const auto& [typed, expected] : cases) EXPECT_EQ(cli::NearestName(typed, options), expected) << typed;
    // A prefix of two options is no guess.
    EXPECT_EQ(cli::NearestName("--sk", {"--skip-a", "--skip-b"}), "");
    // Here the tails are long, so neither option is near by spelling and the shared prefix must
    // not decide.
    EXPECT_EQ(cli::NearestName("--skip", {"--skip-aaaaaa", "--skip-bbbbbb"}), "");
    EXPECT_EQ(cli::NearestName(std::string(10000, 'x'), options), "");
}

TEST(ChapterNames, CleanLinesFromUtf8Text) {
    test_support::TempFolder temp;
    // An empty line stays as an empty name, so later names keep their positions, but a final
    // newline adds none. The explicit length 8 keeps the NUL inside the literal, which would
    // otherwise end the string after N.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"\xEF\xBB\xBFIntro\nSong\n", {"Intro", "Song"}},
        {"One\r\nTwo\r\n\r\nFour", {"One", "Two", "", "Four"}},
        {std::string("N\0UL\x01\x1F\x7F", 8) + "\tTab  \n", {"NUL Tab"}},
        {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5\n", {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5"}},
        {"C1\xC2\x85here\n", {"C1here"}},
        {"", {}},
    };
    for (const auto& [bytes, lines] : cases) {
        test_support::WriteFile(temp / "names.txt", bytes);
        std::vector<std::string> names;
        std::string error;
        ASSERT_TRUE(workflow::ReadChapterNames(temp / "names.txt", &names, &error)) << error;
        EXPECT_EQ(names, lines);
    }
}

TEST(ChapterNames, RefusesWhatIsNotUtf8TextFile) {
    test_support::TempFolder temp;
    // In order: a lead byte without its continuation bytes, an overlong form, the surrogate
    // U+D800, a sequence cut off by the end of the file, and U+110000, one past the last code
    // point. Lines count from 1.
    const std::pair<std::string, const char*> invalid[] = {
        {"good\nLatin-1 caf\xE9\n", "line 2 of"},
        {"\xC0\xAF overlong slash\n", "line 1 of"},
        {"ok\nok\n\xED\xA0\x80 surrogate\n", "line 3 of"},
        {"cut \xE2\x80", "line 1 of"},
        {"\xF4\x90\x80\x80 beyond\n", "line 1 of"},
    };
    for (const auto& [bytes, says] : invalid) {
        test_support::WriteFile(temp / "names.txt", bytes);
        // A leftover entry shows that a failed read empties the list, even when good lines came
        // before the bad one.
        std::vector<std::string> names = {"stale"};
        std::string error;
        EXPECT_FALSE(workflow::ReadChapterNames(temp / "names.txt", &names, &error));
        EXPECT_NE(error.find(says), std::string::npos) << error;
        EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
        EXPECT_TRUE(names.empty());
    }
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that didn't
    // refuse it could hang here.
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    // One byte over the limit: 1048576 + 1.
    test_support::WriteFile(temp / "big.txt", std::string((1 << 20) + 1, 'a'));
    const std::pair<std::string, const char*> refused[] = {
        {temp.path(), "is a folder"},
        {temp / "fifo", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {temp / "missing.txt", "does not exist"},
        {temp / "big.txt", "larger than 1 MiB"},
    };
    for (const auto& [path, says] : refused) {
        std::vector<std::string> names;
        std::string error;
        EXPECT_FALSE(workflow::ReadChapterNames(path, &names, &error)) << path;
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}
