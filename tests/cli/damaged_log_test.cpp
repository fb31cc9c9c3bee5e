// A rip of a disc with unreadable sectors, by the command run in this
// process (a read-fault hook makes a sector run of the sample disc fail as
// a scratched disc's does): its log and its JSON summary name the run and
// the playing time it covers, a split gives it to the chapter that holds
// it, the log reads back as written, and `kestrin verify` passes on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"
#include "interface/engine.h"
#include "workflow/rip_log.h"
#include "tests/cli/command_runner.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::DiscFolder;
using test_support::TempFolder;

constexpr int64_t kBadCount = 40;
// Set before the child forks: the first unreadable sector of pal169's
// single title VOB, whose sectors are the title set's.
int64_t g_firstBad = 0;

cli_test::CommandResult Kestrin(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRIN_CLI_BINARY);
    return cli_test::RunCommand(args);
}

// The rip, as `kestrin rip DISC --title 1 -o OUT --log=LOG --json [more]`
// would run it, with the run unreadable and the summary in summaryFile.
int RipInChild(const std::string& out, const std::string& log, const std::string& summaryFile,
               const std::vector<std::string>& more) {
    return test_support::RunInChild(
        [&] {
            test_support::FailSectorReads(g_firstBad, kBadCount);
            kestrin::AskForShortReports();
            if (!std::freopen(summaryFile.c_str(), "w", stdout)) std::_Exit(3);
            cli::RipOptions options;
            options.discs = {DiscFolder("pal169")};
            options.titles = "1";
            options.output = out;
            options.log = log;
            options.common.json = true;
            options.common.quiet = true;
            cli::ConfigureMessages(options.common.verbosity(), true);
            options.arguments = {"rip", DiscFolder("pal169"), "--title", "1", "-o", out, "--log=" + log, "--json"};
            for (const std::string& option : more) {
                if (option == "--split-chapters") options.splitChapters = true;
                if (option == "--all-audio") options.streams.all = true;
                options.arguments.push_back(option);
            }
            const int code = cli::RunRip(options);
            std::fflush(stdout);
            std::_Exit(code);
        },
        120);
}

TEST(DamagedLog, TheLogNamesTheUnreadableSectorsAndWhenTheyPlay) {
    KESTRIN_REQUIRE_DISC("pal169");
    // Chapter 2's first sector and start, as `kestrin info` shows them: the
    // run lies in that chapter's first VOBU, so it plays from the chapter's
    // start to the next VOBU's, half a second or so later.
    const cli_test::CommandResult info = Kestrin({"info", "--json", DiscFolder("pal169")});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json chapter2 = json::parse(info.out)["titles"][0]["chapters"][1];
    const int64_t chapterSector = chapter2["first_sector"];
    const double chapterSeconds = chapter2["start_ms"].get<double>() / 1000.0;
    g_firstBad = chapterSector + 3;

    TempFolder temp;
    const std::string log = temp / "rip.log", summaryFile = temp / "summary.json";
    ASSERT_EQ(RipInChild(temp / "whole.flac", log, summaryFile, {}), 0) << test_support::ReadFile(summaryFile);

    const auto expectTheRun = [&](double start, double end, int64_t first, int64_t last) {
        EXPECT_EQ(first, g_firstBad);
        EXPECT_EQ(last, g_firstBad + kBadCount - 1);
        EXPECT_NEAR(start, chapterSeconds, 0.001);
        EXPECT_GT(end, chapterSeconds + 0.1);
        EXPECT_LT(end, chapterSeconds + 1.3);
    };
    workflow::RipLog read;
    std::string error;
    ASSERT_TRUE(workflow::ReadRipLog(log, &read, &error)) << error;
    ASSERT_EQ(read.files.size(), 1u);
    const workflow::RipLogFile& file = read.files[0];
    ASSERT_EQ(file.sectors.size(), 1u) << test_support::ReadFile(log);
    EXPECT_EQ(file.sectors[0].kind, workflow::SectorRange::Kind::Damaged);
    expectTheRun(file.sectors[0].startSeconds, file.sectors[0].endSeconds, file.sectors[0].firstSector,
                 file.sectors[0].lastSector);
    EXPECT_EQ(file.damagedSectors, static_cast<uint64_t>(kBadCount));
    // What the log says reads back to the same text.
    EXPECT_EQ(workflow::RipLogText(read), test_support::ReadFile(log));

    const json summary = json::parse(test_support::ReadFile(summaryFile));
    const json& entry = summary["files"][0];
    ASSERT_EQ(entry["damaged"].size(), 1u) << entry.dump();
    expectTheRun(entry["damaged"][0]["start_seconds"], entry["damaged"][0]["end_seconds"],
                 entry["damaged"][0]["first_sector"], entry["damaged"][0]["last_sector"]);
    EXPECT_TRUE(entry["skipped"].empty());

    const cli_test::CommandResult verified = Kestrin({"verify", log});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    // A split: the run is chapter 2's file's, on the title's timeline.
    TempFolder split;
    const std::string splitLog = split / "rip.log";
    ASSERT_EQ(RipInChild(split / "t.flac", splitLog, split / "summary.json", {"--split-chapters"}), 0)
        << test_support::ReadFile(split / "summary.json");
    ASSERT_TRUE(workflow::ReadRipLog(splitLog, &read, &error)) << error;
    ASSERT_EQ(read.files.size(), 3u);
    for (const workflow::RipLogFile& each : read.files) {
        SCOPED_TRACE(each.path);
        if (each.firstChapter != 2) {
            EXPECT_TRUE(each.sectors.empty());
            continue;
        }
        ASSERT_EQ(each.sectors.size(), 1u);
        expectTheRun(each.sectors[0].startSeconds, each.sectors[0].endSeconds, each.sectors[0].firstSector,
                     each.sectors[0].lastSector);
    }
    const cli_test::CommandResult splitVerified = Kestrin({"verify", splitLog});
    EXPECT_EQ(splitVerified.exitCode, 0) << splitVerified.out << splitVerified.err;

    // A batch: one pass for every stream, so each file carries the run.
    TempFolder batch;
    const std::string batchLog = batch / "rip.log";
    ASSERT_EQ(RipInChild(batch / "t.flac", batchLog, batch / "summary.json", {"--all-audio"}), 0)
        << test_support::ReadFile(batch / "summary.json");
    ASSERT_TRUE(workflow::ReadRipLog(batchLog, &read, &error)) << error;
    ASSERT_EQ(read.files.size(), 4u);
    for (const workflow::RipLogFile& each : read.files) {
        SCOPED_TRACE(each.path);
        ASSERT_EQ(each.sectors.size(), 1u) << test_support::ReadFile(batchLog);
        expectTheRun(each.sectors[0].startSeconds, each.sectors[0].endSeconds, each.sectors[0].firstSector,
                     each.sectors[0].lastSector);
    }
}

}  // namespace
