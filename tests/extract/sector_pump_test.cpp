// The sector pump on hand-built packs: what it takes from which packet,
// progress, chapter boundaries, damaged sectors, full disks and the control
// calls from another thread.
#include "extract/sector_pump.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "extract/intermediate_file.h"
#include "extract/packets.h"
#include "disc/session.h"
#include "platform/platform.h"
#include "vob/vob_source.h"
#include "tests/extract/pack_builder.h"
#include "tests/support/test_support.h"

namespace {

using pack_builder::AudioPacket;
using pack_builder::Build;
using pack_builder::Bytes;
using pack_builder::Sector;

// Pack n of the joined bytes starts at n * 2048, which is what the offsets and the bad sector
// numbers in the tests count on.
std::string Concat(const std::vector<Sector>& sectors) {
    std::string bytes;
    for (const Sector& s : sectors) bytes.append(reinterpret_cast<const char*>(s.data()), s.size());
    return bytes;
}

// The range is half open: 32 to 2048 gives the 2016 bytes from byte 32 to the last one of the
// pack.
std::string Slice(const Sector& s, size_t from, size_t to) {
    return std::string(reinterpret_cast<const char*>(s.data()) + from, to - from);
}

// A size of 0 stands for a full packet, so an empty one cannot be asked for. Packets that must
// pass the repeat filter need different PTS values; the seed only changes the audio bytes.
Sector Ac3(uint8_t sub, std::optional<uint64_t> pts, size_t bytes = 0, uint8_t seed = 1) {
    AudioPacket p;
    p.subStreamId = sub;
    p.pts = pts;
    p.audio = Bytes(bytes ? bytes : 0, seed);
    // The capacity depends on the header, so it is asked for after the PTS is set: 2016 bytes with
    // a PTS (audio from byte 32), 2021 without one (audio from byte 27).
    if (!bytes) p.audio = Bytes(pack_builder::AudioCapacity(p), seed);
    return Build(p);
}

// The stream id also seeds the audio, so packets of two MPEG streams differ in content as well as
// in their header.
Sector Mpeg(uint8_t id, uint64_t pts) {
    AudioPacket p;
    p.streamId = id;
    p.pts = pts;
    p.audio = Bytes(pack_builder::AudioCapacity(p), id);
    return Build(p);
}

// Progress reports of the last pump run.
std::vector<uint32_t> g_reports;
// The percentage is the second 32-bit value of the record. It goes into a global because the
// callback gets no pointer to the test; SetUp clears it.
int KESTRIN_CALL RecordProgress(uint32_t code, void* record, uint32_t value) {
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(value, 0u);
    g_reports.push_back(static_cast<uint32_t*>(record)[1]);
    return 0;
}

struct PumpRun {
    uint32_t result = 0;
    std::string output;
};

// The defaults take AC-3 sub-stream 0x80 from the start of the file, and a sectorNum of 0 reads on
// to the file's end. A test changes only the fields it is about.
struct PumpArgs {
    uint32_t streamId = 0xBD;
    uint32_t subStreamId = 0x80;
    int64_t offset = 0;
    uint32_t sectorNum = 0;
    uint32_t sectorsBefore = 0;
    uint32_t rangeSectors = 100;
    KestrinProgressCallback progress = RecordProgress;
};

class ExtractPump : public ::testing::Test {
protected:
    // Tests with several cases also call this themselves between runs, to start again with an
    // empty session and no recorded reports.
    void SetUp() override {
        session_ = std::make_unique<CDVDRead>();
        g_reports.clear();
    }
    // The hook is process-wide: left in place, it would go on failing reads in the tests that run
    // after this one.
    void TearDown() override { platform::SetReadFaultHook(nullptr); }

    // Writes the bytes to a file, pumps them into a second file and returns the result code with
    // what reached the disk. Setup and the final flush are expected to succeed, so a test of
    // failing writes has to call WriteBuffer itself.
    PumpRun Pump(const std::string& vobBytes, const PumpArgs& a, CDVDRead* session = nullptr) {
        std::string vobPath = temp_ / "in.vob";
        test_support::WriteFile(vobPath, vobBytes);
        platform::File input, dest;
        EXPECT_TRUE(input.OpenRead(vobPath.c_str()));
        EXPECT_TRUE(dest.OpenWrite((temp_ / "out.bin").c_str()));
        IntermediateFile output(dest);
        CDVDRead local;
        // Without a session from the caller each run gets a new one, so no PTS or chapter boundary
        // is carried over from the run before.
        CDVDRead& s = session ? *session : local;
        PumpRun run;
        FileSectorSource source(input);
        run.result = WriteBuffer(s, source, output, a.offset, a.sectorNum, a.streamId, a.subStreamId, a.sectorsBefore,
                                   a.rangeSectors, a.progress);
        // Finish writes out what is still buffered, so it comes before the close and before the
        // file is read back. Without it short outputs would look empty.
        EXPECT_TRUE(output.Finish());
        dest.Close();
        run.output = test_support::ReadFile(temp_ / "out.bin");
        return run;
    }

    test_support::TempFolder temp_;
    std::unique_ptr<CDVDRead> session_;
};

// Each case pairs a list of packs with the stream asked for, and checks both the bytes taken and
// the number of progress reports. The two can differ: a packet dropped as a repeat still reports.
TEST_F(ExtractPump, TakesExactlyTheChosenStreamsAudio) {
    const Sector ac3 = Ac3(0x81, 90000);
    const Sector mpeg = Mpeg(0xC1, 3600);
    const Sector shortAc3 = Ac3(0x80, 7000, 300, 9);
    const Sector continuation = Ac3(0x80, std::nullopt, 0, 5);
    AudioPacket lpcmPacket;
    lpcmPacket.subStreamId = 0xA0;
    lpcmPacket.pts = 100;
    lpcmPacket.audio = Bytes(pack_builder::AudioCapacity(lpcmPacket), 3);
    const Sector lpcm = Build(lpcmPacket);
    AudioPacket dtsPacket;
    dtsPacket.subStreamId = 0x89;
    dtsPacket.pts = 100;
    dtsPacket.audio = Bytes(1500, 4);
    const Sector dts = Build(dtsPacket);
    Sector mpegLooksAc3 = Mpeg(0xC0, 100);
    // Byte 28 is the sub-stream id in a private stream packet with a PTS, and here the first audio
    // byte of an MPEG packet. Only the stream id tells the two apart, so a pump that looked at
    // this byte alone would take the packet.
    mpegLooksAc3[28] = 0x80;

    // The expected slices follow from the packet sizes: 300 bytes of AC-3 from byte 32 end at 332,
    // and 1500 bytes of DTS end at 1532. What follows up to 2048 is padding and must not appear.
    struct Case {
        const char* what;
        std::vector<Sector> sectors;
        uint32_t id, sub;
        std::string expected;
        size_t reports;
    } cases[] = {
        {"AC-3 packet with a new PTS: bytes 32 to 2047", {ac3}, 0xBD, 0x81, Slice(ac3, 32, 2048), 1},
        {"another sub-stream: nothing, no progress", {ac3}, 0xBD, 0x80, "", 0},
        {"the same PTS again: nothing more, but progress", {ac3, ac3}, 0xBD, 0x81, Slice(ac3, 32, 2048), 2},
        {"MPEG audio 0xC1: bytes 28 to 2047", {mpeg}, 0xC0, 0xC1, Slice(mpeg, 28, 2048), 1},
        {"MPEG audio of another stream id: nothing", {mpeg}, 0xC0, 0xC0, "", 0},
        {"an MPEG packet is never private stream 1", {mpegLooksAc3}, 0xBD, 0x80, "", 0},
        {"a short packet ends at its PES length, not at the padding", {shortAc3}, 0xBD, 0x80,
         Slice(shortAc3, 32, 332), 1},
        {"a continuation without PTS is audio too",
         {shortAc3, continuation},
         0xBD,
         0x80,
         Slice(shortAc3, 32, 332) + Slice(continuation, 27, 2048),
         2},
        {"DTS: from P + 4 to the packet's end", {dts}, 0xBD, 0x89, Slice(dts, 32, 1532), 1},
        {"video and navigation packs are not audio",
         {pack_builder::NavPack(), pack_builder::VideoPack(0x80), ac3},
         0xBD,
         0x81,
         Slice(ac3, 32, 2048),
         1},
        {"a stream id that is neither 0xBD nor 0xC0 takes nothing", {ac3, mpeg}, 0xC1, 0xC1, "", 0},
        {"no LPCM packet is taken for an AC-3 stream", {lpcm}, 0xBD, 0x80, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the reports of the case before, or the count checked below would add up over the
        // cases.
        SetUp();
        PumpArgs args;
        args.streamId = c.id;
        args.subStreamId = c.sub;
        PumpRun run = Pump(Concat(c.sectors), args);
        EXPECT_EQ(run.result, 0u);
        EXPECT_EQ(run.output, c.expected);
        EXPECT_EQ(g_reports.size(), c.reports);
    }
}

TEST_F(ExtractPump, ReadsFromTheOffsetForTheGivenSectorCount) {
    std::vector<Sector> sectors;
    // Every pack has its own PTS, so none is dropped as a repeat, and its own seed, so a wrong
    // sector shows in the bytes.
    for (int i = 0; i < 10; ++i) sectors.push_back(Ac3(0x80, 1000 + i, 0, static_cast<uint8_t>(i)));
    std::string expected;
    for (int i = 2; i < 5; ++i) expected += Slice(sectors[i], 32, 2048);

    test_support::TraceLog log;
    PumpArgs args;
    // Byte 4096 is the start of sector 2; with a count of 3 the pump reads sectors 2, 3 and 4.
    args.offset = 2 * 2048;
    args.sectorNum = 3;
    PumpRun run = Pump(Concat(sectors), args);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(log.LinesStartingWith("WriteBuffer.....").front(),
              "WriteBuffer.....dwOffsen=4096..dwSectorNum=3 ..dwSectorReaded=0...dwLBASectorSize=100");
    // One run leaves one exit line, also when it ends because its sector count is used up.
    EXPECT_EQ(log.LinesStartingWith("exit WriteBuffer.....err=").size(), 1u);

    // To the end of the file; a trailing piece shorter than a sector is not examined.
    SetUp();
    // The extra 100 bytes are the beginning of a pack whose audio would be wanted, so taking the
    // piece would show as an eleventh report.
    std::string file = Concat(sectors) + Concat({sectors[0]}).substr(0, 100);
    run = Pump(file, PumpArgs{});
    EXPECT_EQ(g_reports.size(), 10u);
    EXPECT_EQ(run.output.size(), 10u * 2016);

    // An offset beyond the end leaves nothing to read.
    SetUp();
    // The file has 10 sectors, or 20480 bytes, and the offset is 102400. A count of 0 asks for
    // everything up to the end, which here is nothing and no error.
    args.offset = 50 * 2048;
    args.sectorNum = 0;
    run = Pump(Concat(sectors), args);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.output, "");
}

TEST_F(ExtractPump, ProgressCountsTheRangeSoFar) {
    // The nine video packs give no report of their own but count as sectors read, so the audio
    // pack reports as the tenth.
    std::vector<Sector> sectors(9, pack_builder::VideoPack(1));
    sectors.push_back(Ac3(0x80, 1));
    test_support::TraceLog log;
    PumpArgs args;
    args.sectorsBefore = 50;
    args.rangeSectors = 200;
    Pump(Concat(sectors), args);
    // 50 sectors before this run and 10 read in it make 60 of 200, or 30 percent.
    EXPECT_EQ(g_reports, std::vector<uint32_t>{30});
    EXPECT_EQ(log.LinesStartingWith("extract progress"),
              std::vector<std::string>{"extract progress..=30..dwSectorNumRead=10  dwSectorReaded=50. dwLBASectorSize=200"});

    // Without a divisor there is no percentage to give: 0.
    SetUp();
    args.rangeSectors = 0;
    Pump(Concat(sectors), args);
    EXPECT_EQ(g_reports, std::vector<uint32_t>{0});
}

// The first packet past the boundary carries a PTS the chapter before wrote:
// it is the next chapter's first, and is kept. The boundary is passed before
// the packet meets the repeat filter, or it would be dropped as a repeat.
TEST_F(ExtractPump, ChapterBoundaryForgetsThePreviousChaptersPts) {
    const Sector packet = Ac3(0x80, 4242);
    // The run reads one sector, so the count reaches 100 or 101. At 100 the boundary is only
    // reached, not passed, and the packet is still dropped as a repeat; at 101 it is kept.
    for (uint32_t before : {99u, 100u}) {
        SCOPED_TRACE(before);
        SetUp();
        PtsOf(*session_).Insert(4242);  // as if the chapter before had written it
        ChapterBoundariesOf(*session_).Append(100);
        ChapterBoundariesOf(*session_).Append(250);
        test_support::TraceLog log;
        PumpArgs args;
        args.sectorsBefore = before;
        args.rangeSectors = 300;
        // No callback: the boundary is passed all the same.
        args.progress = nullptr;
        // The session is handed in because the PTS and the boundaries prepared above live in it; a
        // new one would have neither.
        PumpRun run = Pump(Concat({packet}), args, session_.get());
        const bool passed = before + 1 > 100;
        EXPECT_EQ(run.output.size(), passed ? 2016u : 0u);
        // Passing a boundary removes that entry alone: 250 stays for the chapter after.
        const std::vector<int64_t> left = passed ? std::vector<int64_t>{250} : std::vector<int64_t>{100, 250};
        EXPECT_EQ(ChapterBoundariesOf(*session_).Entries(), left);
        // The trace line appears in both cases and still shows 100 as the head, so it is written
        // before the entry is removed.
        EXPECT_EQ(log.LinesStartingWith("iTmp="),
                  std::vector<std::string>{"iTmp=" + std::to_string(before + 1) + " head=100"});
    }
}

// Fails reads that touch the sectors listed, with the error given.
std::vector<int64_t> g_badSectors;
// Kept in globals because the hook is a plain function with no context argument; each case sets
// both before its run.
int g_faultError = EIO;
// Both ranges are half open, so touching ends do not overlap. With sector 3 bad (bytes 6144 to
// 8191), a read of 6144 bytes from 0 succeeds, while one of 8192 bytes fails as a whole.
int FailBadSectors(int64_t offset, size_t size) {
    for (int64_t bad : g_badSectors)
        if (offset < (bad + 1) * 2048 && bad * 2048 < offset + static_cast<int64_t>(size)) return g_faultError;
    return 0;
}

// With sector 3 damaged the pump goes on at 3 + 5 = 8, which leaves out sectors 3 to 7. With a
// sector count of 6 that is already past the end, so only 0, 1 and 2 are taken.
TEST_F(ExtractPump, DamagedSectorSkipsFiveOtherErrorsEndThePump) {
    std::vector<Sector> sectors;
    for (int i = 0; i < 12; ++i) sectors.push_back(Ac3(0x80, 1000 + i, 0, static_cast<uint8_t>(i)));
    auto expectPackets = [&](const std::vector<int>& indexes) {
        std::string expected;
        for (int i : indexes) expected += Slice(sectors[i], 32, 2048);
        return expected;
    };
    platform::SetReadFaultHook(FailBadSectors);
    char dataErrorExit[32];
    // The code of a data error belongs to the platform, so the expected line is built from the
    // constant. The trace prints errors in hex, which is why EACCES, 13 on Linux, appears as d
    // below.
    std::snprintf(dataErrorExit, sizeof dataErrorExit, "exit  while.....err=%x", platform::kDataError);

    struct Case {
        const char* what;
        std::vector<int64_t> bad;
        int error;
        uint32_t sectorNum;
        std::vector<int> taken;
        const char* exitLine;
    } cases[] = {
        {"a data error skips the damaged sector and the four after it", {3}, platform::kDataError, 0,
         {0, 1, 2, 8, 9, 10, 11}, dataErrorExit},
        // Sector 8, where the skip lands, is damaged too: on to 13, the end.
        {"damage that recurs is skipped again", {3, 8}, platform::kDataError, 0, {0, 1, 2}, nullptr},
        {"a skip counts towards the range's end", {3}, platform::kDataError, 6, {0, 1, 2}, dataErrorExit},
        {"any other read error ends the pump", {3}, EACCES, 0, {0, 1, 2}, "exit WriteBuffer.....err=d"},
        {"the end of the file is no error", {}, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         "exit WriteBuffer.....err=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault hook stays installed across the cases; only the session and the reports start
        // afresh.
        SetUp();
        g_badSectors = c.bad;
        g_faultError = c.error;
        test_support::TraceLog log;
        PumpArgs args;
        args.sectorNum = c.sectorNum;
        errno = ENOENT;  // left by some earlier call: no exit line may report it
        PumpRun run = Pump(Concat(sectors), args);
        // Read errors show in the trace and in the missing packets, not in the result, which is 0
        // even when the pump ended early.
        EXPECT_EQ(run.result, 0u);
        EXPECT_EQ(run.output, expectPackets(c.taken));
        if (c.exitLine) {
            // The prefix matches both the exit line of the read loop and that of the whole
            // function. The first one is compared, as it tells which way the loop ended.
            std::vector<std::string> exits = log.LinesStartingWith("exit");
            ASSERT_FALSE(exits.empty());
            EXPECT_EQ(exits.front(), c.exitLine);
        }
    }
}

// On Linux every write to /dev/full fails for lack of space. The 200 packs hold 403200 bytes of
// audio, so the buffer has to be written during the pump; the 3 packs hold 6048 bytes and fail
// only at Finish.
TEST_F(ExtractPump, FullDiskIsAWriteError) {
    std::vector<Sector> sectors;
    for (int i = 0; i < 200; ++i) sectors.push_back(Ac3(0x80, 1000 + i));
    test_support::WriteFile(temp_ / "in.vob", Concat(sectors));
    for (size_t count : {size_t{200}, size_t{3}}) {
        SCOPED_TRACE(count);
        SetUp();
        platform::File input, dest;
        ASSERT_TRUE(input.OpenRead((temp_ / "in.vob").c_str()));
        ASSERT_TRUE(dest.OpenWrite("/dev/full"));
        IntermediateFile output(dest);
        CDVDRead session;
        FileSectorSource source(input);
        uint32_t result = WriteBuffer(session, source, output, 0, static_cast<uint32_t>(count), 0xBD, 0x80, 0, 200,
                                              nullptr);
        if (count == 200) {
            EXPECT_EQ(result, KESTRIN_E_EXTRACT_WRITE) << "400 KB of audio do not fit the write buffer";
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_FALSE(output.Finish()) << "what is buffered fails when it is written out";
        }
        // However late the failure came, the output remembers it.
        EXPECT_TRUE(output.Failed());
    }
}

// --- Control from another thread ---------------------------------------------

// The callback hands the pump's progress to a control thread: at the
// packet numbered g_signalAt it waits until the control thread has acted.
struct ControlChannel {
    // Guards packets and acted, which the pump's thread and the control thread both use.
    std::mutex mutex;
    std::condition_variable changed;
    int packets = 0;
    bool acted = false;
};
// The callback has no context argument, so it finds the channel here. Valid only while
// RunWithControl is running.
ControlChannel* g_channel = nullptr;
int g_signalAt = 0;

// Runs on the pump's thread, so waiting in here holds the pump at a known packet. The wait gives
// up the mutex, which lets the control thread count the packet and act.
int KESTRIN_CALL SignalProgress(uint32_t, void*, uint32_t) {
    std::unique_lock<std::mutex> lock(g_channel->mutex);
    ++g_channel->packets;
    g_channel->changed.notify_all();
    if (g_channel->packets == g_signalAt) g_channel->changed.wait(lock, [] { return g_channel->acted; });
    return 0;
}

class ExtractPumpControl : public ExtractPump {
protected:
    // Runs the pump over count AC-3 packs while control runs on its own
    // thread once the pump has reported packet g_signalAt.
    PumpRun RunWithControl(int count, const std::function<void(CDVDRead&)>& control,
                           std::chrono::milliseconds* elapsedAfterSignal) {
        // At least five packs are needed: with fewer, packet 5 is never reported and the control
        // thread would wait for ever.
        std::vector<Sector> sectors;
        for (int i = 0; i < count; ++i) sectors.push_back(Ac3(0x80, 1000 + i));
        ControlChannel channel;
        g_channel = &channel;
        // Fixed at the fifth packet, which is why the stopped runs below expect 5 * 2016 bytes.
        g_signalAt = 5;
        CDVDRead session;
        session.runState = kRunExtracting;
        std::chrono::steady_clock::time_point signalled;
        std::thread controller([&] {
            {
                // The inner block lets go of the mutex before control runs. Release locks the same
                // mutex and would otherwise deadlock.
                std::unique_lock<std::mutex> lock(channel.mutex);
                channel.changed.wait(lock, [&] { return channel.packets >= g_signalAt; });
            }
            signalled = std::chrono::steady_clock::now();
            control(session);
        });
        PumpArgs args;
        args.progress = SignalProgress;
        args.rangeSectors = static_cast<uint32_t>(count);
        PumpRun run = Pump(Concat(sectors), args, &session);
        // Taken before the join, so the time ends with the pump and not with whatever the control
        // thread still does.
        auto finished = std::chrono::steady_clock::now();
        // The thread uses channel, session and signalled by reference, so it must end before they
        // go away and before signalled is read.
        controller.join();
        if (elapsedAfterSignal)
            *elapsedAfterSignal = std::chrono::duration_cast<std::chrono::milliseconds>(finished - signalled);
        g_channel = nullptr;
        return run;
    }
};

// Lets the waiting pump go on.
void Release(CDVDRead&) {
    // Called after the new run state is set. The other way round the pump could go on to the next
    // sector before it sees the state.
    std::lock_guard<std::mutex> lock(g_channel->mutex);
    g_channel->acted = true;
    g_channel->changed.notify_all();
}

TEST_F(ExtractPumpControl, StopTakesEffectBeforeTheNextSector) {
    PumpRun run = RunWithControl(
        400,
        [](CDVDRead& s) {
            s.runState = kRunStop;
            Release(s);
        },
        nullptr);
    EXPECT_EQ(run.result, KESTRIN_E_STOPPED);
    // Packet 5 was being reported when the stop came and is still written; sector 6 is not.
    EXPECT_EQ(run.output.size(), 5u * 2016) << "nothing after the packet that was being reported";
}

TEST_F(ExtractPumpControl, PauseHoldsTheSectorUntilRestart) {
    std::chrono::milliseconds elapsed{};
    PumpRun run = RunWithControl(
        400,
        [](CDVDRead& s) {
            s.runState = kRunPause;
            Release(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            s.runState = kRunRestart;
        },
        &elapsed);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.output.size(), 400u * 2016) << "the held sector and all after it";
    // Polled every 100 ms: the third look after 300 ms sees the restart.
    EXPECT_GE(elapsed.count(), 300);
    // A generous upper limit that only catches a pump which misses the restart for a while, so a
    // slow machine does not fail the test.
    EXPECT_LT(elapsed.count(), 2000);
}

// A stop seen during a pause has its own result code, unlike one seen while running. A restart
// with no pause before it changes nothing, and all 400 packets are written.
TEST_F(ExtractPumpControl, StopWhilePausedAndRestartWithoutPause) {
    PumpRun run = RunWithControl(
        400,
        [](CDVDRead& s) {
            s.runState = kRunPause;
            Release(s);
            // Long enough for the pump, which looks every 100 ms, to have entered the pause before
            // the stop arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            s.runState = kRunStop;
        },
        nullptr);
    EXPECT_EQ(run.result, KESTRIN_E_STOPPED_WHILE_PAUSED);
    EXPECT_EQ(run.output.size(), 5u * 2016);

    SetUp();
    run = RunWithControl(
        400,
        [](CDVDRead& s) {
            s.runState = kRunRestart;
            Release(s);
        },
        nullptr);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.output.size(), 400u * 2016);
}

// --- Two angles ----------------------------------------------------------------

TEST_F(ExtractPump, TwoAngleBlockWritesEachAudioPacketOnce) {
    // Interleaved units of two angles: each unit carries the same audio as
    // its counterpart in the other angle, packets with a PTS followed by
    // continuation packets without one, between video of its own angle.
    std::vector<Sector> vob;
    // Holds each unit's audio once: 2016 + 2021 + 2016 + 700 = 6753 bytes, or 40518 for the six
    // units.
    std::string expected;
    uint64_t pts = 180000;
    for (int unit = 0; unit < 6; ++unit) {
        std::vector<Sector> audio;
        for (int k = 0; k < 4; ++k) {
            // Packets 0 and 2 of a unit carry a PTS, 1 and 3 do not. The repeat filter has no PTS
            // to go by in the latter, yet their second copy must be dropped too.
            bool framed = k % 2 == 0;
            audio.push_back(Ac3(0x80, framed ? std::optional<uint64_t>(pts) : std::nullopt, k == 3 ? 700 : 0,
                                static_cast<uint8_t>(unit * 4 + k)));
            if (framed) pts += 2880;
        }
        // Byte 22 is 5 in a packet with a PTS, whose audio starts at 32, and the audio starts at
        // 27 otherwise. The packet's own end matters for the 700-byte one, which stops at 727.
        for (const Sector& s : audio) expected += Slice(s, s[22] == 5 ? 32 : 27, PesPacketEnd(s.data()));
        // Both angles get the very same audio packs; only the video between them differs.
        for (int angle = 0; angle < 2; ++angle) {
            vob.push_back(pack_builder::NavPack());
            for (const Sector& s : audio) {
                vob.push_back(pack_builder::VideoPack(static_cast<uint8_t>(angle)));
                vob.push_back(s);
            }
        }
    }
    PumpRun run = Pump(Concat(vob), PumpArgs{});
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.output.size(), expected.size());
    // Compared as a plain truth value, so a failure does not print 40 KB of binary data.
    EXPECT_TRUE(run.output == expected);
}

}  // namespace
