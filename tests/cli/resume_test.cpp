// The rip log, kestrin verify and --skip-existing, end to end on a sample
// disc: a fresh log verifies, a changed or cut file is named, and a run
// again after files went missing writes only those.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::DiscFolder;
using test_support::TempFolder;

cli_test::CommandResult Kestrin(std::vector<std::string> args, const std::string& workingFolder = {}) {
    args.insert(args.begin(), KESTRIN_CLI_BINARY);
    return cli_test::RunCommand(args, {{"KESTRIN_REGISTRY", "/nonexistent/kestrin-resume-test-registry"}},
                                workingFolder);
}

std::string Shell(const std::string& command) {
    std::string out;
    test_support::Run(command, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The value of each "key: value" line of a log with that key.
std::vector<std::string> Facts(const std::string& log, const std::string& key) {
    std::vector<std::string> values;
    for (const std::string& line : Lines(log))
        if (line.rfind(key + ": ", 0) == 0) values.push_back(line.substr(key.size() + 2));
    return values;
}

// Each file's inode and modification time, by name.
std::map<std::string, std::pair<ino_t, int64_t>> Stamps(const std::string& folder) {
    std::map<std::string, std::pair<ino_t, int64_t>> stamps;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        stamps[entry.path().filename().string()] = {info.st_ino,
                                                    info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    }
    return stamps;
}

void FlipByteInTheMiddle(const std::string& path) {
    std::string bytes = test_support::ReadFile(path);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    test_support::WriteFile(path, bytes);
}

}  // namespace

TEST(RipLogRuns, AFreshLogVerifiesAndNamesEachFileThatChanged) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // Without -o the files and the log go to the disc's folder.
    cli_test::CommandResult result = Kestrin({"rip", DiscFolder("pal169"), "--split-chapters", "--log"}, temp.path());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string folder = temp / "pal169", log = folder + "/kestrin.log";
    EXPECT_NE(result.out.find("Wrote the log " + log), std::string::npos) << result.out;
    const std::string text = test_support::ReadFile(log);
    EXPECT_EQ(Facts(text, "file"), (std::vector<std::string>{"t01-a1-eng-01.flac", "t01-a1-eng-02.flac",
                                                              "t01-a1-eng-03.flac"}));
    EXPECT_EQ(Facts(text, "source-label"), std::vector<std::string>{"pal169"});
    EXPECT_EQ(Facts(text, "ifo-md5").size(), 2u);
    EXPECT_EQ(Facts(text, "mode"), std::vector<std::string>(3, "encode"));
    EXPECT_EQ(Facts(text, "option")[0], "rip");
    // The decoded audio's MD5 is the one FLAC keeps.
    const std::vector<std::string> md5s = Facts(text, "md5");
    ASSERT_EQ(md5s.size(), 3u);
    for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(md5s[c - 1], Shell("metaflac --show-md5sum '" + folder + "/t01-a1-eng-0" + std::to_string(c) + ".flac'"));

    result = Kestrin({"verify", log});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("all 3 files match the log"), std::string::npos) << result.out;

    // A byte of chapter 1's audio flips, chapter 3 loses its second half:
    // one line each, chapter 2 unnamed.
    FlipByteInTheMiddle(folder + "/t01-a1-eng-01.flac");
    const std::string third = folder + "/t01-a1-eng-03.flac";
    const std::string bytes = test_support::ReadFile(third);
    test_support::WriteFile(third, bytes.substr(0, bytes.size() / 2));
    result = Kestrin({"verify", log});
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind(folder + "/t01-a1-eng-01.flac: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind(third + ": ", 0), 0u) << lines[1];
    EXPECT_NE(result.err.find("2 of 3 files differ"), std::string::npos) << result.err;
    fs::remove(third);
    result = Kestrin({"verify", log});
    EXPECT_NE(result.out.find(third + ": missing"), std::string::npos) << result.out;

    // A log cut short, or none at all, is refused in one line.
    test_support::WriteFile(temp / "cut.log", text.substr(0, text.size() - 10));
    for (const std::string& bad : {temp / "cut.log", temp / "none.log"}) {
        result = Kestrin({"verify", bad});
        EXPECT_EQ(result.exitCode, 2) << bad;
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find("cannot verify: " + bad), std::string::npos) << result.err;
    }
}

TEST(RipLogRuns, SkipExistingWritesOnlyWhatIsMissingAndNeverKeepsACorruptFile) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    // Four files, one per stream, each its own rip; then a split, a group.
    const std::string streams = temp / "streams", split = temp / "split";
    ASSERT_EQ(Kestrin({"rip", DiscFolder("pal169"), "--all-audio", "-o", streams + "/a.flac"}).exitCode, 0);
    ASSERT_EQ(Kestrin({"rip", DiscFolder("pal169"), "--split-chapters", "-o", split + "/s.flac"}).exitCode, 0);
    const std::string gone = streams + "/a-t01-a2-ger.flac";
    fs::remove(gone);
    fs::remove(split + "/s-02.flac");
    for (const std::string& folder : {streams, split}) {
        SCOPED_TRACE(folder);
        const auto before = Stamps(folder);
        const cli_test::CommandResult result =
            folder == streams
                ? Kestrin({"rip", DiscFolder("pal169"), "--all-audio", "-o", streams + "/a.flac", "--skip-existing", "--log"})
                : Kestrin({"rip", DiscFolder("pal169"), "--split-chapters", "-o", split + "/s.flac", "--skip-existing",
                           "--log"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        auto after = Stamps(folder);
        const std::string made = folder == streams ? "a-t01-a2-ger.flac" : "s-02.flac";
        ASSERT_TRUE(after.count(made)) << result.out;
        ASSERT_TRUE(after.count("kestrin.log"));
        after.erase(made);
        after.erase("kestrin.log");
        EXPECT_EQ(after, before) << result.out;  // nothing else written, not even the playlist
        EXPECT_NE(result.out.find("already complete and skipped; 1 written"), std::string::npos) << result.out;
        // The log names the kept files as well, and they verify.
        const std::string log = folder + "/kestrin.log";
        EXPECT_EQ(Facts(test_support::ReadFile(log), "file").size(), folder == streams ? 4u : 3u);
        EXPECT_EQ(Kestrin({"verify", log}).exitCode, 0);
    }

    // A file whose audio changed still decodes, but is not complete: it is
    // refused as any existing file, and --force rips it again.
    FlipByteInTheMiddle(gone);
    const auto before = Stamps(streams);
    cli_test::CommandResult result =
        Kestrin({"rip", DiscFolder("pal169"), "--all-audio", "-o", streams + "/a.flac", "--skip-existing"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(gone + " exists but is not complete"), std::string::npos) << result.err;
    result = Kestrin({"rip", DiscFolder("pal169"), "--all-audio", "-o", streams + "/a.flac", "--skip-existing", "--force"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto after = Stamps(streams);
    EXPECT_NE(after[fs::path(gone).filename().string()], before.at(fs::path(gone).filename().string()));
    after.erase(fs::path(gone).filename().string());
    auto unchanged = before;
    unchanged.erase(fs::path(gone).filename().string());
    EXPECT_EQ(after, unchanged);
}

// With a log of the same disc beside them, --skip-existing keeps a file
// only while its bytes are the ones the log hashed: a WAV with one sample
// changed decodes whole to its length, yet it is ripped again, as is a cut
// one; a file only touched is kept, by the log's word and without a decode.
TEST(RipLogRuns, ALogVouchesOnlyForTheBytesItHashed) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string out = temp / "out";
    ASSERT_EQ(Kestrin({"rip", DiscFolder("pal169"), "--all-audio", "-o", out + "/a.wav", "--log"}).exitCode, 0);
    const std::string changed = out + "/a-t01-a1-eng.wav", touched = out + "/a-t01-a2-ger.wav",
                      cut = out + "/a-t01-a3-fre.wav", intact = out + "/a-t01-a4-jpn.wav";
    for (const std::string& file : {changed, touched, cut, intact}) ASSERT_TRUE(fs::exists(file)) << file;
    FlipByteInTheMiddle(changed);
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::hours(1));
    fs::resize_file(cut, fs::file_size(cut) - 4000);

    const auto again = Kestrin({"rip", DiscFolder("pal169"), "--all-audio", "-o", out + "/a.wav", "--log",
                                "--skip-existing", "--force"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const std::string log = out + "/kestrin.log";
    for (const std::string& kept : {touched, intact})
        EXPECT_NE(again.out.find("Skipped " + kept + ": already complete (the rip log " + log + " vouches for it)"),
                  std::string::npos)
            << again.out;
    for (const std::string& redone : {changed, cut}) {
        EXPECT_NE(again.err.find(redone + " is not complete (its bytes are not those the rip log " + log +
                                 " records); ripped again"),
                  std::string::npos)
            << again.err;
        EXPECT_NE(again.out.find("Wrote " + redone + " (replaced the existing file)"), std::string::npos) << again.out;
    }
    // The new log vouches for what is there now.
    const auto verify = Kestrin({"verify", log});
    EXPECT_EQ(verify.exitCode, 0) << verify.err << verify.out;
}

// A log verify cannot vouch for is refused (exit 2) or failed (exit 1) in
// one line, before any file it names is opened; the file's SHA-256 tells a
// changed tag from changed audio.
TEST(RipLogRuns, VerifyFailsWhatItCannotVouchFor) {
    KESTRIN_REQUIRE_DISC("pal169");
    TempFolder temp;
    const std::string folder = temp / "d", log = folder + "/kestrin.log";
    cli_test::CommandResult result =
        Kestrin({"rip", DiscFolder("pal169"), "--title", "1", "-o", folder + "/a.flac", "--log", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string text = test_support::ReadFile(log);
    const std::string sha256 = Shell("sha256sum '" + folder + "/a.flac' | cut -c1-64");
    ASSERT_EQ(Facts(text, "sha256"), std::vector<std::string>{sha256});
    EXPECT_NE(result.out.find("\"sha256\": \"" + sha256 + "\""), std::string::npos) << result.out;

    // The log's run facts and its one file's block, to make logs from.
    const size_t block = text.find("\nfile: ");
    ASSERT_NE(block, std::string::npos);
    const std::string head = text.substr(0, block + 1);
    const std::string entry = text.substr(block + 1, text.rfind("end\n") - block - 1);
    auto withPath = [&](const std::string& path) {
        return "file: " + path + entry.substr(entry.find('\n'));
    };
    fs::copy_file(folder + "/a.flac", temp / "outside.flac");
    test_support::MakeFifo(folder + "/fifo.flac");
    std::string failed = head;
    failed.replace(failed.find("status: done"), 12, "status: failed");
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> extra;
        int exitCode;
        const char* says;
    } cases[] = {
        {"no file", head + "end\n", {}, 2, "names no file"},
        {"a failed run", failed + entry + "end\n", {}, 1, "failed"},
        {"one file twice", head + entry + withPath("./a.flac") + "end\n", {}, 2, "more than once"},
        {"a NUL in a path", head + withPath("a.flac\\x00.txt") + "end\n", {}, 2, "control byte: a.flac\\x00.txt"},
        {"a path up and out", head + withPath("../outside.flac") + "end\n", {}, 2, "outside its folder"},
        {"an absolute path out", head + withPath(temp / "outside.flac") + "end\n", {}, 2, "--allow-outside"},
        {"allowed outside", head + withPath("../outside.flac") + "end\n", {"--allow-outside"}, 0, "matches"},
        {"a FIFO", head + withPath("fifo.flac") + "end\n", {}, 1, "not a regular file"},
        {"a folder", head + withPath(".") + "end\n", {}, 1, "a folder"},
    };
    for (const Case& c : cases) {
        test_support::WriteFile(folder + "/case.log", c.log);
        std::vector<std::string> args = {"verify", folder + "/case.log"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        result = Kestrin(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.says), std::string::npos) << c.name << ": " << result.out << result.err;
        if (c.exitCode == 2) EXPECT_EQ(Lines(result.err).size(), 1u) << c.name << ": " << result.err;
    }

    // A changed tag: the bytes differ, the audio does not, and verify says
    // which; a log from before the SHA-256 passes on the audio.
    ASSERT_EQ(test_support::Run("metaflac --set-tag=COMMENT=changed '" + folder + "/a.flac'"), 0);
    result = Kestrin({"verify", log});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("audio matches, file bytes differ (tags changed?)"), std::string::npos) << result.out;
    result = Kestrin({"verify", log, "--json"});
    EXPECT_NE(result.out.find("\"bytes_differ\""), std::string::npos) << result.out;
    std::string older = text;
    older.erase(older.find("sha256: "), older.find('\n', older.find("sha256: ")) + 1 - older.find("sha256: "));
    test_support::WriteFile(folder + "/older.log", older);
    result = Kestrin({"verify", folder + "/older.log"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

namespace {

// The hidden entries of folder: staged files, by their naming.
std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
    return names;
}

// Runs the command with TMPDIR=tmpdir and kills it with SIGKILL as soon as
// a staged file shows in out; false when it ended before one did.
bool KillWhenStaged(const std::vector<std::string>& args, const std::string& tmpdir, const std::string& out) {
    std::vector<std::string> words = {KESTRIN_CLI_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"TMPDIR=" + tmpdir, "KESTRIN_REGISTRY=/nonexistent/kestrin-kill-test",
                                            "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    for (int i = 0; i < 20000; ++i) {
        if (!Hidden(out).empty()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return WIFSIGNALED(status);
        }
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

}  // namespace

// A rip killed while it writes leaves its staged files and its private
// folder; the next run that writes in that folder removes them at once,
// whoever wrote them, and a run still at work keeps its own.
TEST(KilledRips, TheNextRunThatWritesThereLeavesNothingOfThemBehind) {
    KESTRIN_REQUIRE_DISC("multi5");
    KESTRIN_REQUIRE_DISC("pal169");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } runs[] = {
        {"one file", {"rip", DiscFolder("multi5"), "--title", "1", "-o", "OUT/x.flac"}},
        {"a batch of --jobs 8", {"rip", DiscFolder("multi5"), "--all-audio", "--jobs", "8", "-o", "OUT/a.flac"}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        TempFolder temp;
        const std::string out = temp / "out", tmpdir = temp / "tmp";
        fs::create_directories(out);
        fs::create_directories(tmpdir);
        std::vector<std::string> args = run.args;
        for (std::string& arg : args)
            if (arg.rfind("OUT/", 0) == 0) arg = out + arg.substr(3);
        bool killed = false;
        for (int attempt = 0; attempt < 5 && !killed; ++attempt) killed = KillWhenStaged(args, tmpdir, out);
        ASSERT_TRUE(killed) << "the rip never staged a file before it ended";
        ASSERT_FALSE(Hidden(out).empty());
        EXPECT_FALSE(fs::is_empty(tmpdir)) << "the killed rip left no private folder";
        // A file a live run has staged, closed, as a converted file waits.
        const std::string live = out + "/" + fs::path(platform::StagedName("", "kcmd", ".flac")).string();
        test_support::WriteFile(live, "being ripped");
        cli_test::CommandResult result = cli_test::RunCommand(
            {KESTRIN_CLI_BINARY, "rip", DiscFolder("pal169"), "--title", "1", "-o", out + "/clean.wav"},
            {{"TMPDIR", tmpdir}, {"KESTRIN_REGISTRY", "/nonexistent/kestrin-kill-test"}});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(Hidden(out), std::vector<std::string>{fs::path(live).filename().string()});
        EXPECT_TRUE(fs::is_empty(tmpdir)) << testing::PrintToString(Hidden(tmpdir));
    }
}
