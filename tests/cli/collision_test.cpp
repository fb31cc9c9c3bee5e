// Rips that meet at one name, and names planted where a rip writes: every
// exit 0 names a file of its own holding exactly its audio, and nothing a
// link, FIFO or device stands for is ever written or replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "command_runner.h"
#include "workflow/json_paths.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using cli_test::CommandResult;
using nlohmann::json;
using test_support::DiscFolder;
using test_support::TempFolder;

CommandResult Kestrin(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRIN_CLI_BINARY);
    return cli_test::RunCommand(args, {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-collision-test-registry"}});
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs each argument list as a kestrin command, all at once, from one shell:
// forking from many threads of an instrumented test can hang a child before
// its exec.
std::vector<CommandResult> KestrinTogether(const std::vector<std::vector<std::string>>& commands) {
    TempFolder outputs;
    std::string script;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string base = outputs / std::to_string(i);
        std::string line = "(" + Quoted(KESTRIN_CLI_BINARY);
        for (const std::string& arg : commands[i]) line += " " + Quoted(arg);
        line += " >" + Quoted(base + ".out") + " 2>" + Quoted(base + ".err") + "; echo $? >" + Quoted(base + ".rc") +
                ") &\n";
        script += line;
    }
    script += "wait\n";
    const CommandResult shell = cli_test::RunCommand(
        {"/bin/sh", "-c", script}, {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-collision-test-registry"}}, {},
        std::chrono::seconds(300));
    EXPECT_EQ(shell.exitCode, 0) << shell.err;
    std::vector<CommandResult> results(commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string base = outputs / std::to_string(i);
        results[i].out = test_support::ReadFile(base + ".out");
        results[i].err = test_support::ReadFile(base + ".err");
        const std::string rc = test_support::ReadFile(base + ".rc");
        results[i].exitCode = rc.empty() ? -1 : std::stoi(rc);
    }
    return results;
}

// The paths a --json summary names in one of its lists: "files" or
// "playlists".
std::vector<std::string> PathsIn(const CommandResult& result, const char* list = "files") {
    std::vector<std::string> files;
    const json summary = json::parse(result.out, nullptr, false);
    if (summary.is_discarded()) return files;
    for (const json& file : summary[list]) files.push_back(file["file"]);
    return files;
}
std::vector<std::string> WrittenFiles(const CommandResult& result) { return PathsIn(result); }

// What one rip of the table writes: a stream of a chapter, or a chapter
// range split into one file per chapter.
struct RipCase {
    std::string title, audio;
    bool split = false;
};

std::vector<std::string> RipArgs(const RipCase& rip, const std::string& out) {
    std::vector<std::string> args = {"rip",     DiscFolder("pal169"), "--json",     "--title", rip.title,
                                     "--audio", rip.audio,            "-o",         out};
    if (rip.split) {
        args.insert(args.end(), {"--chapters", "1-2", "--split-chapters"});
    } else {
        args.insert(args.end(), {"--chapters", "1"});
    }
    return args;
}

// Eight rips of different streams, two of them chapter splits, all to one
// -o, started together; each success must name files nobody else claims,
// byte for byte what the same rip writes alone.
TEST(CliCollisions, ConcurrentRipsToOneNameEachKeepTheirOwnAudio) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::vector<RipCase> rips = {{"1", "1"}, {"1", "2"}, {"1", "3"}, {"1", "4"},
                                       {"2", "1"}, {"2", "2"}, {"2", "3", true}, {"2", "4", true}};
    // Alone, each into a folder of its own: what its files must hold.
    TempFolder solo;
    std::vector<std::vector<std::string>> expected(rips.size());
    std::vector<std::vector<std::string>> alone;
    for (size_t i = 0; i < rips.size(); ++i) {
        fs::create_directory(solo / std::to_string(i));
        alone.push_back(RipArgs(rips[i], solo / (std::to_string(i) + "/same.wav")));
    }
    const std::vector<CommandResult> soloResults = KestrinTogether(alone);
    for (size_t i = 0; i < rips.size(); ++i) {
        ASSERT_EQ(soloResults[i].exitCode, 0) << soloResults[i].err;
        for (const std::string& file : WrittenFiles(soloResults[i])) expected[i].push_back(test_support::ReadFile(file));
    }
    for (const char* flag : {"", "--keep-both", "--force"}) {
        SCOPED_TRACE(std::string("flag ") + flag);
        TempFolder dest;
        const std::string same = dest / "same.wav";
        // With a flag the name is taken before the rips start, and its
        // split chapters' names too.
        const std::string older = "an older file";
        if (*flag) {
            for (const std::string& name : {same, dest / "same-01.wav", dest / "same-02.wav"})
                test_support::WriteFile(name, older);
        }
        std::vector<std::vector<std::string>> together;
        for (const RipCase& rip : rips) {
            together.push_back(RipArgs(rip, same));
            if (*flag) together.back().push_back(flag);
        }
        const std::vector<CommandResult> results = KestrinTogether(together);
        // Each name and the rips that claim it. Only --force lets a rip
        // claim a name another claims: one that found the other's finished
        // file there when it began replaced it, as asked, and the name holds
        // the audio of the one that replaced last.
        std::map<std::string, std::vector<size_t>> claims;
        std::map<std::string, size_t> part;
        std::set<std::string> playlists;
        size_t successes = 0;
        for (size_t i = 0; i < rips.size(); ++i) {
            SCOPED_TRACE("rip " + std::to_string(i));
            // Without a flag a rip that starts after another has finished
            // finds the name taken and is refused before it reads a sector.
            if (!*flag && results[i].exitCode == 2) continue;
            ASSERT_EQ(results[i].exitCode, 0) << results[i].err;
            ++successes;
            const std::vector<std::string> files = WrittenFiles(results[i]);
            ASSERT_EQ(files.size(), expected[i].size()) << results[i].out;
            for (size_t k = 0; k < files.size(); ++k) {
                claims[files[k]].push_back(i);
                part[files[k] + "/" + std::to_string(i)] = k;
            }
            // A split's playlist is its own, and lists the files this rip
            // wrote, whatever names they took.
            const std::vector<std::string> lists = PathsIn(results[i], "playlists");
            ASSERT_EQ(lists.size(), rips[i].split ? 1u : 0u);
            for (const std::string& list : lists) {
                EXPECT_TRUE(std::string(flag) == "--force" || playlists.insert(list).second) << list;
                playlists.insert(list);
                if (std::string(flag) == "--force") continue;
                std::string text = test_support::ReadFile(list);
                for (const std::string& file : files)
                    EXPECT_NE(text.find("\n" + fs::path(file).filename().string() + "\n"), std::string::npos)
                        << list << " lacks " << file;
            }
        }
        std::set<std::string> claimed;
        for (auto& [file, owners] : claims) {
            SCOPED_TRACE(file);
            claimed.insert(file);
            if (owners.size() > 1) EXPECT_EQ(std::string(flag), "--force") << "claimed twice";
            const std::string bytes = test_support::ReadFile(file);
            EXPECT_TRUE(std::any_of(owners.begin(), owners.end(), [&](size_t owner) {
                return bytes == expected[owner][part[file + "/" + std::to_string(owner)]];
            })) << "holds other audio";
        }
        EXPECT_GE(successes, 1u);
        if (std::string(flag) == "--keep-both") EXPECT_EQ(test_support::ReadFile(same), older);
        // Nothing but the claimed files and, unless replaced, the older ones.
        for (const fs::directory_entry& entry : fs::directory_iterator(dest.path())) {
            const std::string name = entry.path().string();
            if (claimed.count(name) || playlists.count(name)) continue;
            EXPECT_EQ(test_support::ReadFile(name), older) << name << " is left over";
        }
    }
}

// What can be planted at a name a rip writes.
struct Plant {
    const char* kind;
    std::function<void(const std::string& path, const std::string& victim)> make;
};

const std::vector<Plant>& Plants() {
    static const std::vector<Plant> plants = {
        {"link to a file", [](const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); }},
        {"dangling link",
         [](const std::string& path, const std::string& victim) { fs::create_symlink(victim + ".none", path); }},
        {"FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"link to a device", [](const std::string& path, const std::string&) { fs::create_symlink("/dev/null", path); }},
    };
    return plants;
}

// The planted thing and whatever it leads to are as they were.
void ExpectUntouched(const Plant& plant, const std::string& path, const std::string& victim, fs::file_type type) {
    EXPECT_EQ(fs::symlink_status(path).type(), type) << plant.kind;
    EXPECT_EQ(test_support::ReadFile(victim), "somebody's file") << plant.kind;
    EXPECT_FALSE(fs::exists(victim + ".none")) << plant.kind;
}

TEST(CliCollisions, ACueSheetGoesBesideWhateverHasItsName) {
    KESTRIN_REQUIRE_DISC("pal169");
    for (const Plant& plant : Plants()) {
        for (const std::string flag : {"--keep-both", "--force"}) {
            SCOPED_TRACE(std::string(plant.kind) + " " + flag);
            TempFolder temp, elsewhere;
            const std::string victim = elsewhere / "victim";
            test_support::WriteFile(victim, "somebody's file");
            const std::string cue = temp / "x.cue";
            plant.make(cue, victim);
            const fs::file_type type = fs::symlink_status(cue).type();
            // The run ends (a FIFO would hold a writer for ever).
            const CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1-2",
                                                  "--audio", "3", "--cue", "-o", temp / "x.wav", flag});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            ExpectUntouched(plant, cue, victim, type);
            const std::string free = temp / "x_.cue";
            EXPECT_NE(result.out.find("Wrote " + free + " (x.cue exists; kept both)"), std::string::npos)
                << result.out;
            EXPECT_NE(test_support::ReadFile(free).find("FILE \"x.wav\" WAVE"), std::string::npos);
        }
    }
    // --force replaces a cue sheet that is a file, keeping its mode.
    TempFolder temp;
    const std::string cue = temp / "x.cue";
    test_support::WriteFile(cue, "an older cue sheet");
    ::chmod(cue.c_str(), 0600);
    const CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1-2", "--audio",
                                          "3", "--cue", "-o", temp / "x.wav", "--force"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Wrote " + cue + " (replaced the existing file)"), std::string::npos) << result.out;
    EXPECT_NE(test_support::ReadFile(cue).find("TRACK 02 AUDIO"), std::string::npos);
    EXPECT_EQ(fs::status(cue).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(temp / "x_.cue"));
}

// A link to a file at the destination is somebody's name for that file: it
// gets a file beside it, never written through, even with --force. Links
// that lead to no file, FIFOs and devices are refused before a sector is
// read, whatever the flags.
TEST(CliCollisions, APlantedDestinationIsNeverWrittenThrough) {
    KESTRIN_REQUIRE_DISC("pal169");
    for (const bool split : {false, true}) {
        for (const Plant& plant : Plants()) {
            for (const std::string flag : {"", "--keep-both", "--force"}) {
                SCOPED_TRACE(std::string(plant.kind) + " " + flag + (split ? " split" : ""));
                TempFolder temp, elsewhere;
                const std::string victim = elsewhere / "victim";
                test_support::WriteFile(victim, "somebody's file");
                const std::string planted = temp / (split ? "x-01.wav" : "x.wav");
                plant.make(planted, victim);
                const fs::file_type type = fs::symlink_status(planted).type();
                std::vector<std::string> args = {"rip",        DiscFolder("pal169"), "--title", "1", "--chapters",
                                                 split ? "1-2" : "1", "--audio", "3", "-o", temp / "x.wav"};
                if (split) args.push_back("--split-chapters");
                if (!flag.empty()) args.push_back(flag);
                const CommandResult result = Kestrin(args);
                ExpectUntouched(plant, planted, victim, type);
                if (std::string(plant.kind) != "link to a file") {
                    EXPECT_EQ(result.exitCode, 2) << result.out;
                    EXPECT_NE(result.err.find(planted + " is not a regular file"), std::string::npos) << result.err;
                } else if (flag.empty()) {
                    EXPECT_EQ(result.exitCode, 2);
                } else {
                    ASSERT_EQ(result.exitCode, 0) << result.err;
                    const std::string beside = temp / (split ? "x-01_.wav" : "x_.wav");
                    EXPECT_NE(result.out.find("Wrote " + beside + " (" + fs::path(planted).filename().string() +
                                              (flag == "--force" ? " is a link, which --force leaves alone; kept both)"
                                                                 : " exists; kept both)")),
                              std::string::npos)
                        << result.out;
                }
            }
        }
    }
}

TEST(CliCollisions, ForceKeepsTheReplacedFilesMode) {
    KESTRIN_REQUIRE_DISC("pal169");
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "one file");
        TempFolder temp;
        const std::string old = temp / (split ? "x-01.wav" : "x.wav");
        test_support::WriteFile(old, "private");
        ::chmod(old.c_str(), 0600);
        std::vector<std::string> args = {"rip",   DiscFolder("pal169"), "--title", "1", "--chapters", split ? "1-2" : "1",
                                         "--audio", "3", "-o", temp / "x.wav", "--force"};
        if (split) args.push_back("--split-chapters");
        const CommandResult result = Kestrin(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("Wrote " + old + " (replaced the existing file)"), std::string::npos) << result.out;
        EXPECT_NE(test_support::ReadFile(old), "private");
        EXPECT_EQ(fs::status(old).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// A name that is not UTF-8 comes back in JSON byte for byte.
TEST(CliCollisions, JsonGivesTheBytesOfANameThatIsNotUtf8) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string out = temp / "caf\xe9.wav";
    const CommandResult result =
        Kestrin({"rip", DiscFolder("pal169"), "--json", "--title", "1", "--chapters", "1", "--audio", "3", "-o", out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json file = json::parse(result.out)["files"][0];
    EXPECT_EQ(file["file_bytes"], workflow::Base64(out));
    EXPECT_TRUE(fs::is_regular_file(out));
    const CommandResult plain = Kestrin(
        {"rip", DiscFolder("pal169"), "--json", "--title", "1", "--chapters", "1", "--audio", "3", "-o", temp / "a.wav"});
    EXPECT_FALSE(json::parse(plain.out)["files"][0].contains("file_bytes"));
}

TEST(CliCollisions, Base64OfEveryLength) {
    const std::map<std::string, std::string> table = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
    for (const auto& [bytes, text] : table) EXPECT_EQ(workflow::Base64(bytes), text) << bytes;
}

// The --chapter-names and --name refusals, and what a chapter name may
// carry into a cue sheet.
TEST(CliCollisions, ChapterNamesAndTemplatesThatCannotWork) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::vector<std::string> rip = {"rip", DiscFolder("pal169"), "--title", "1", "--chapters", "1-2",
                                          "--audio", "3", "-o", temp / "x.wav"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = rip;
        args.insert(args.end(), extra.begin(), extra.end());
        return Kestrin(args);
    };
    const CommandResult folder = with({"--cue", "--chapter-names", temp.path()});
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
    const CommandResult same = with({"--split-chapters", "--name", "same"});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_NE(same.err.find("put {chapter}"), std::string::npos) << same.err;
    EXPECT_EQ(same.err.find("-o"), std::string::npos) << same.err;

    const std::string names = temp / "names.txt";
    test_support::WriteFile(names, std::string("Intro\0duction\nSecond\n", 22));
    const CommandResult cue = with({"--cue", "--chapter-names", names});
    ASSERT_EQ(cue.exitCode, 0) << cue.err;
    const std::string sheet = test_support::ReadFile(temp / "x.cue");
    EXPECT_EQ(sheet.find('\0'), std::string::npos);
    EXPECT_NE(sheet.find("Introduction"), std::string::npos) << sheet;

    // A names file that does not fit the title's three chapters is said,
    // with both counts.
    const struct {
        const char* lines;
        const char* warning;  // "" for none
    } counts[] = {
        {"A\nB\n", "--chapter-names gives 2 names for the 3 chapters of title 1; the rest keep their default names"},
        {"A\nB\nC\n", ""},
        {"A\nB\nC\nD\n", "--chapter-names gives 4 names for the 3 chapters of title 1; the rest are not used"},
    };
    for (const auto& row : counts) {
        SCOPED_TRACE(row.lines);
        test_support::WriteFile(names, row.lines);
        const CommandResult plan = with({"--chapter-names", names, "--dry-run", "--json", "--force"});
        ASSERT_EQ(plan.exitCode, 0) << plan.err;
        const json warnings = json::parse(plan.out)["warnings"];
        if (*row.warning)
            EXPECT_EQ(warnings, json::array({row.warning}));
        else
            EXPECT_TRUE(warnings.empty()) << warnings;
    }
}

}  // namespace
