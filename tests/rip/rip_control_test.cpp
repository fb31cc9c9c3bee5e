// The rip job's own work without a disc: progress relays, argument checks,
// the control calls' state table, and requests that arrive while the rip
// hands over from the extraction to the converter.
#include <corvane/corvane.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disc/handle_table.h"
#include "disc/session.h"
#include "rip/converter_library.h"
#include "rip/rip.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::Run;
using test_support::TempFolder;
using test_support::TraceLog;
using Lines = std::vector<std::string>;

// What the host callback saw, from any thread.
struct HostReports {
    std::mutex mutex;
    std::vector<uint32_t> percents;
    std::vector<uint32_t> codes;

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        percents.clear();
        codes.clear();
    }
    std::vector<uint32_t> Percents() {
        std::lock_guard<std::mutex> lock(mutex);
        return percents;
    }
};
HostReports g_reports;

int KESTRIN_CALL RecordingHost(uint32_t code, void* record, uint32_t) {
    std::lock_guard<std::mutex> lock(g_reports.mutex);
    g_reports.codes.push_back(code);
    g_reports.percents.push_back(static_cast<uint32_t*>(record)[1]);
    return 0;
}

int KESTRIN_CALL OtherHost(uint32_t, void*, uint32_t) { return 0; }

TEST(ProgressRelays, HalveIntoTheirShareOfTheRip) {
    StoreHostProgressCallback(RecordingHost);
    using RelayFn = int(KESTRIN_CALL*)(uint32_t, void*, uint32_t);
    struct Case {
        RelayFn relay;
        uint32_t code;
        uint32_t percent;
        uint32_t rewritten;  // the record's second word afterwards
        bool relayed;
    };
    const Case cases[] = {
        {ExtractionProgressRelay, 1, 50, 25, true},
        {ExtractionProgressRelay, 1, 0, 0, true},
        {ExtractionProgressRelay, 1, 1, 0, true},
        {ExtractionProgressRelay, 1, 100, 50, true},
        {ExtractionProgressRelay, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, true},  // unsigned shift
        {ExtractionProgressRelay, 0x70001, 40, 20, true},              // only the low 16 bits count
        {ExtractionProgressRelay, KESTRIN_PROGRESS_SHORT, 40, 40, false},  // only to hosts that ask for it
        {ExtractionProgressRelay, 3, 40, 40, false},
        {ExtractionProgressRelay, 0x10000, 40, 40, false},
        {ConversionProgressRelay, 1, 50, 75, true},
        {ConversionProgressRelay, 1, 0, 50, true},
        {ConversionProgressRelay, 1, 1, 50, true},
        {ConversionProgressRelay, 1, 99, 99, true},
        {ConversionProgressRelay, 1, 100, 100, true},
        {ConversionProgressRelay, 0, 40, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.relay == ExtractionProgressRelay ? "extraction" : "conversion")
                                        << " code " << c.code << " percent " << c.percent);
        g_reports.Clear();
        uint32_t record[4] = {1, c.percent, 7, 9};
        EXPECT_EQ(c.relay(c.code, record, 123), 0);
        EXPECT_EQ(record[1], c.rewritten);
        EXPECT_EQ(record[0], 1u);
        EXPECT_EQ(record[2], 7u);
        EXPECT_EQ(g_reports.Percents(), c.relayed ? std::vector<uint32_t>{c.rewritten} : std::vector<uint32_t>{});
        if (c.relayed) {
            EXPECT_EQ(g_reports.codes, std::vector<uint32_t>{c.code == KESTRIN_PROGRESS_SHORT ? c.code : 1});
        }
    }
    // A missing record is dropped, not followed.
    g_reports.Clear();
    EXPECT_EQ(ExtractionProgressRelay(1, nullptr, 0), 0);
    EXPECT_EQ(ConversionProgressRelay(1, nullptr, 0), 0);
    EXPECT_TRUE(g_reports.Percents().empty());
}

TEST(ProgressRelays, NullCallbackKeepsTheStoredOne) {
    StoreHostProgressCallback(OtherHost);
    StoreHostProgressCallback(nullptr);
    EXPECT_EQ(HostProgressCallback(), &OtherHost);

    // A rip stores its callback even when it is refused after the checks.
    CDVDRead session;
    const LiveHandleScope live(&session);
    EXPECT_EQ(Kestrin_VobToAudio(&session, 1, 0, 0, 1, "out.wav", nullptr, RecordingHost, 0),
              KESTRIN_E_RIP_NO_FOLDER);
    EXPECT_EQ(HostProgressCallback(), &RecordingHost);
    EXPECT_EQ(Kestrin_VobToAudio(&session, 1, 0, 0, 1, "out.wav", nullptr, nullptr, 0), KESTRIN_E_RIP_NO_FOLDER);
    EXPECT_EQ(HostProgressCallback(), &RecordingHost);
    // Refused at the first checks: nothing stored.
    EXPECT_EQ(Kestrin_VobToAudio(&session, 1, 3, 2, 1, "out.wav", nullptr, OtherHost, 0),
              KESTRIN_E_RIP_CHAPTER_ORDER);
    EXPECT_EQ(HostProgressCallback(), &RecordingHost);
}

TEST(RipArguments, RefusedBeforeTheExtraction) {
    TempFolder temp;
    CDVDRead session;
    const LiveHandleScope live(&session);
    const std::string longest = temp.path() + "/" + std::string(255 - temp.path().size() - 1 - 4, 'n') + ".wav";
    ASSERT_EQ(longest.size(), 255u);
    test_support::WriteFile(longest, "x");  // its free name needs 256 characters
    // One character more than the buffer holds with its NUL.
    const std::string tooLong = temp.path() + "/deep/" + std::string(256 - temp.path().size() - 6 - 4, 'n') + ".wav";
    ASSERT_EQ(tooLong.size(), 256u);
    const struct {
        const char* name;
        KESTRIN_DISC disc;
        uint32_t begin, end;
        const char* dest;
        uint32_t result;
    } cases[] = {
        {"no disc", nullptr, 0, 0, "/x/y.wav", KESTRIN_E_RIP_NO_DISC},
        {"no disc before no destination", nullptr, 0, 0, nullptr, KESTRIN_E_RIP_NO_DISC},
        {"no destination", &session, 0, 0, nullptr, KESTRIN_E_RIP_NO_DEST},
        {"chapters reversed", &session, 3, 2, "/x/y.wav", KESTRIN_E_RIP_CHAPTER_ORDER},
        {"whole title with an end", &session, 0, 0xFFFFFFFFu, "out.wav", KESTRIN_E_RIP_NO_FOLDER},
        {"no folder", &session, 0, 0, "out.wav", KESTRIN_E_RIP_NO_FOLDER},
        {"destination of 256 characters", &session, 0, 0, tooLong.c_str(), KESTRIN_E_RIP_DEST_TOO_LONG},
        {"free name outgrows the buffer", &session, 0, 0, longest.c_str(), KESTRIN_E_RIP_DEST_TOO_LONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Kestrin_VobToAudio(c.disc, 1, c.begin, c.end, 1, c.dest, nullptr, nullptr, 0), c.result);
        EXPECT_EQ(session.runState.load(), kRunIdle);  // no extraction ran
    }
    // A refused long destination makes no folder along it.
    EXPECT_FALSE(fs::exists(temp / "deep"));
}

// The intermediate's path must fit its 260-byte buffer whole, or the rip
// is refused before anything is extracted, and the folder made for it is
// gone again.
TEST(RipArguments, TemporaryFolderTooLongForTheIntermediate) {
    TempFolder temp;
    const char* previous = getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    // TMPDIR + "/kestrin-rip-XXXXXX/zTarnVob.tmp" is 260 characters.
    const std::string tmpdir = temp / std::string(260 - 32 - temp.path().size() - 1, 't');
    fs::create_directory(tmpdir);
    ASSERT_EQ((tmpdir + "/kestrin-rip-XXXXXX/zTarnVob.tmp").size(), 260u);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    CDVDRead session;
    const LiveHandleScope live(&session);
    const std::string dest = temp / "a.wav";
    EXPECT_EQ(Kestrin_VobToAudio(&session, 1, 0, 0, 1, dest.c_str(), nullptr, nullptr, 0),
              KESTRIN_E_RIP_NO_TEMP_FOLDER);
    EXPECT_EQ(session.runState.load(), kRunIdle);
    EXPECT_TRUE(fs::is_empty(tmpdir));
    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(RipArguments, EarlyRefusalsTraceOnlyTheEntry) {
    TraceLog log;
    EXPECT_EQ(Kestrin_VobToAudio(nullptr, 1, 0, 0, 1, "/x/y.wav", nullptr, nullptr, 0), KESTRIN_E_RIP_NO_DISC);
    EXPECT_EQ(log.Lines(), (Lines{"Kestrin_VobToAudio...................in"}));

    CDVDRead session;
    const LiveHandleScope live(&session);
    TraceLog noFolder;
    EXPECT_EQ(Kestrin_VobToAudio(&session, 2, 1, 3, 4, "out.wav", nullptr, nullptr, 0), KESTRIN_E_RIP_NO_FOLDER);
    EXPECT_EQ(noFolder.Lines(),
              (Lines{"Kestrin_VobToAudio...................in",
                     "Kestrin_VobToAudio.....dwIndexTitle=2.dwChapterBegin=1 dwChapterEnd=3 dwIndexAudioCode=4 "
                     "szDest=out.wav",
                     "DirCreate........in ...strDir=out.wav"}));
}

using ControlFn = uint32_t(KESTRIN_CALL*)(KESTRIN_DISC);

TEST(JobControl, OutsideTheConversionRequestsGoToTheRunState) {
    const struct {
        ControlFn control;
        int32_t request;
    } controls[] = {{Kestrin_Stop, kRunStop}, {Kestrin_Pause, kRunPause}, {Kestrin_ReStart, kRunRestart}};
    for (const auto& c : controls) {
        EXPECT_EQ(c.control(nullptr), 0u);
        for (int32_t before : {kRunIdle, kRunExtracting, kRunStop, kRunPause, kRunRestart}) {
            SCOPED_TRACE(testing::Message() << "request " << c.request << " in state " << before);
            CDVDRead session;
            const LiveHandleScope live(&session);
            session.runState = before;
            TraceLog log;
            EXPECT_EQ(c.control(&session), 1u);
            // A stop stays: no pause or restart undoes it.
            EXPECT_EQ(session.runState.load(), before == kRunStop ? kRunStop : c.request);
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(JobControl, InTheConversionRequestsGoToTheConverter) {
    // No conversion runs and no rip is in progress: the converter's "nothing
    // to do" comes back unchanged, and the run state stays.
    for (ControlFn control : {Kestrin_Stop, Kestrin_Pause, Kestrin_ReStart}) {
        CDVDRead session;
        const LiveHandleScope live(&session);
        session.runState = kRunConverting;
        EXPECT_EQ(control(&session), 0u);
        EXPECT_EQ(session.runState.load(), kRunConverting);
    }
}

// A 20-second AC-3 intermediate, made once.
const std::string& SmallIntermediate() {
    static TempFolder folder;
    static const std::string path = [] {
        std::string file = folder / "source.ac3";
        EXPECT_EQ(Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 "
                      "-ac 2 -c:a ac3 -b:a 192k '" + file + "'"),
                  0);
        return file;
    }();
    return path;
}

// The converter as the rip job drives it, while the run state already says
// "converting".
class HandOver : public testing::Test {
protected:
    void SetUp() override {
        session.runState = kRunConverting;
        converter_handover::BeginRip();
        StoreHostProgressCallback(RecordingHost);
        g_reports.Clear();
    }
    void TearDown() override { converter_handover::EndRip(); }
    uint32_t Convert() {
        return converter_library::Load()->audioConvert(SmallIntermediate().c_str(), destination.c_str(), nullptr, ConversionProgressRelay, 0);
    }

    CDVDRead session;
    const LiveHandleScope live{&session};
    TempFolder temp;
    std::string destination = temp / "out.flac";
};

TEST_F(HandOver, StopBeforeTheConverterRunsStillStopsIt) {
    EXPECT_EQ(Kestrin_Stop(&session), 1u);
    // A later pause must not replace the stop.
    EXPECT_EQ(Kestrin_Pause(&session), 1u);
    EXPECT_EQ(Convert(), CORVANE_ERR_STOPPED);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(session.runState.load(), kRunConverting);
}

TEST_F(HandOver, PauseBeforeTheConverterRunsHoldsItUntilRestart) {
    EXPECT_EQ(Kestrin_Pause(&session), 1u);
    std::atomic<uint32_t> result{0xFFFFFFFFu};
    std::thread rip([&] { result = Convert(); });
    // Wait for the converter's first report (a loaded machine may take a
    // while to open the input), then give a paused converter time to show
    // that it does not go on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_reports.Percents().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<uint32_t> held = g_reports.Percents();
    EXPECT_EQ(result.load(), 0xFFFFFFFFu);
    EXPECT_FALSE(held.empty());
    if (!held.empty()) {
        EXPECT_LE(held.back(), 51u);  // paused at its first report
    }
    EXPECT_EQ(Kestrin_ReStart(&session), 1u);  // the converter takes this one itself
    rip.join();
    EXPECT_EQ(result.load(), CORVANE_OK);
    EXPECT_TRUE(fs::exists(destination));
    EXPECT_EQ(g_reports.Percents().back(), 100u);
}

TEST_F(HandOver, RestartSupersedesAHeldPause) {
    EXPECT_EQ(Kestrin_Pause(&session), 1u);
    EXPECT_EQ(Kestrin_ReStart(&session), 1u);
    EXPECT_EQ(Convert(), CORVANE_OK);
}

// The run state still says "converting" from an earlier rip until this
// rip's extraction starts; a pause caught in that moment is overtaken by the
// extraction and must not pause the conversion later, a stop still stops it.
TEST_F(HandOver, RequestsHeldBeforeTheExtractionRan) {
    const struct {
        ControlFn control;
        uint32_t result;
    } cases[] = {{Kestrin_Pause, CORVANE_OK}, {Kestrin_Stop, CORVANE_ERR_STOPPED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control == Kestrin_Pause ? "pause" : "stop");
        converter_handover::BeginRip();
        EXPECT_EQ(c.control(&session), 1u);
        uint32_t record[2] = {1, 10};
        ExtractionProgressRelay(KESTRIN_PROGRESS_PERCENT, record, 0);
        std::atomic<bool> done{false};
        std::atomic<uint32_t> result{0xFFFFFFFFu};
        std::thread rip([&] {
            result = Convert();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(done.load()) << "conversion left paused";
        if (!done) converter_library::Load()->audioReStart();
        rip.join();
        EXPECT_EQ(result.load(), c.result);
    }
}

TEST_F(HandOver, NothingIsHeldOnceTheRipHasEnded) {
    converter_handover::EndRip();
    EXPECT_EQ(Kestrin_Stop(&session), 0u);
    converter_handover::BeginRip();
    EXPECT_EQ(Convert(), CORVANE_OK);
}

}  // namespace
