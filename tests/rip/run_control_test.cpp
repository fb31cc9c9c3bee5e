// A run's controls: a pause accepted at any moment of a rip holds until a
// restart or a stop, whichever phase it lands in (opening, loading the
// converter, reading, converting), through the C door and the engine alike;
// and two runs on two discs in one process go side by side, each obeying
// and reporting to its own caller only.
#include <corvane/corvane.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "interface/engine.h"
#include "disc/session.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using namespace std::chrono_literals;

// A whole LPCM title converted to FLAC: a short rip with both phases, its
// reads slowed (SlowReads) so that its reading outlasts the table's moments
// on any machine.
constexpr char kProfile[] = "pal169";
// How long a held rip must stay held; a rip of the title takes a fraction.
constexpr auto kHeld = 400ms;

uint32_t StreamOfCodec(const kestrin::Disc& disc, uint32_t title, uint32_t codec) {
    const kestrin::Title t = disc.TitleAt(title);
    for (uint32_t a = 0; a < t.audio.size(); ++a)
        if (t.audio[a].codec == codec) return a + 1;
    return 0;
}

bool IsStop(uint32_t result) { return kestrin::IsStopResult(result); }

// When a request is made: so many milliseconds after the rip began, or
// once its conversion has passed 60 percent.
struct Moment {
    int ms;  // -1: mid-conversion
    const char* name;
};
const Moment kMoments[] = {{0, "0 ms"},   {1, "1 ms"},   {5, "5 ms"},
                           {10, "10 ms"}, {20, "20 ms"}, {40, "40 ms"}, {-1, "mid-conversion"}};

// One door onto a rip: start it on a thread, tell whether it has begun and
// passed 60 percent, and send it the control calls.
struct Door {
    virtual ~Door() = default;
    virtual std::future<uint32_t> Start(const std::string& dest) = 0;
    virtual bool Begun() const = 0;
    virtual bool PastMidConversion() const = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Stop() = 0;
};

// The conversion's last fifth of a short title takes a few milliseconds: on
// a loaded machine it could end before a request made "mid-conversion"
// arrives, so the reports there linger.
void LingerLate(uint32_t percent) {
    if (percent >= 80 && percent < 100) std::this_thread::sleep_for(5ms);
}

void WaitFor(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50us);
}

int SlowRead(int64_t, size_t) {
    std::this_thread::sleep_for(250us);
    return 0;
}

struct SlowReads {
    SlowReads() { platform::SetReadFaultHook(SlowRead); }
    ~SlowReads() { platform::SetReadFaultHook(nullptr); }
};

// Every moment: a pause holds (the rip neither ends nor writes its file)
// until the resume, after which the rip finishes; a stop ends the rip as
// stopped with no file.
void RunTable(const std::function<std::unique_ptr<Door>()>& makeDoor) {
    TempFolder out;
    const SlowReads slow;
    for (const Moment& moment : kMoments) {
        for (const bool stop : {false, true}) {
            SCOPED_TRACE(testing::Message() << (stop ? "stop at " : "pause at ") << moment.name);
            std::unique_ptr<Door> door = makeDoor();
            const std::string dest = out / (std::string(stop ? "s" : "p") + std::to_string(moment.ms) + ".flac");
            std::future<uint32_t> rip = door->Start(dest);
            WaitFor([&] { return door->Begun(); });
            if (moment.ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(moment.ms));
            if (moment.ms < 0) WaitFor([&] { return door->PastMidConversion(); });
            if (stop) {
                EXPECT_TRUE(door->Stop());
                const uint32_t result = rip.get();
                EXPECT_TRUE(IsStop(result)) << std::hex << result;
                EXPECT_FALSE(fs::exists(dest));
                continue;
            }
            EXPECT_TRUE(door->Pause());
            EXPECT_EQ(rip.wait_for(kHeld), std::future_status::timeout) << "the pause did not hold";
            EXPECT_FALSE(fs::exists(dest));
            EXPECT_TRUE(door->Resume());
            EXPECT_EQ(rip.get(), KESTRIN_OK);
            EXPECT_TRUE(fs::exists(dest));
        }
    }
}

// Kestrin_VobToAudio and its control calls on one handle.
class CDoor final : public Door {
public:
    CDoor() {
        handle_ = Kestrin_OpenFolder(test_support::DiscFolder(kProfile).c_str());
        Kestrin_Scan(handle_, 0, 0, 0, 0);
        const TitleInfo* record = SessionOf(handle_)->Title(1);
        const auto* audio = FromAddr32<AudioTrackInfo>(record->audioTracks);
        for (int a = 0; a < record->iAudioCount; ++a)
            if (audio[a].codec == KESTRIN_CODEC_LPCM) stream_ = static_cast<uint32_t>(a + 1);
        g_current = this;
    }
    ~CDoor() override {
        g_current = nullptr;
        Kestrin_Close(handle_);
    }
    std::future<uint32_t> Start(const std::string& dest) override {
        return std::async(std::launch::async, [this, dest] {
            return Kestrin_VobToAudio(handle_, 1, 0, 0, stream_, dest.c_str(), nullptr, Progress, 0);
        });
    }
    bool Begun() const override { return SessionOf(handle_)->RipInProgress(); }
    bool PastMidConversion() const override { return percent_.load() >= 80; }
    bool Pause() override { return Kestrin_Pause(handle_) == 1; }
    bool Resume() override { return Kestrin_ReStart(handle_) == 1; }
    bool Stop() override { return Kestrin_Stop(handle_) == 1; }

private:
    static int KESTRIN_CALL Progress(uint32_t code, void* record, uint32_t) {
        if (code == KESTRIN_PROGRESS_PERCENT && g_current) {
            const uint32_t percent = static_cast<uint32_t*>(record)[1];
            g_current->percent_.store(percent);
            LingerLate(percent);
        }
        return 0;
    }
    static inline CDoor* g_current = nullptr;
    KESTRIN_DISC handle_ = nullptr;
    uint32_t stream_ = 0;
    std::atomic<uint32_t> percent_{0};
};

struct PercentObserver final : kestrin::ProgressObserver {
    void OnPercent(uint32_t percent) override {
        last.store(percent);
        ++reports;
        LingerLate(percent);
    }
    std::atomic<uint32_t> last{0};
    std::atomic<unsigned> reports{0};
};

// kestrin::Rip with a run control of the caller's, made before the rip.
class EngineDoor final : public Door {
public:
    EngineDoor() {
        disc_ = kestrin::Disc::Open(test_support::DiscFolder(kProfile));
        disc_->Scan();
        stream_ = StreamOfCodec(*disc_, 1, KESTRIN_CODEC_LPCM);
    }
    std::future<uint32_t> Start(const std::string& dest) override {
        return std::async(std::launch::async, [this, dest] {
            kestrin::RipJob job;
            job.title = 1;
            job.stream = stream_;
            job.destination = dest;
            job.observer = &observer_;
            job.control = &control_;
            begun_.store(true);
            return kestrin::Rip(*disc_, job, folder_);
        });
    }
    bool Begun() const override { return begun_.load(); }
    bool PastMidConversion() const override { return observer_.last.load() >= 80; }
    bool Pause() override { return control_.Pause(); }
    bool Resume() override { return control_.Resume(); }
    bool Stop() override { return control_.Stop(); }

private:
    std::unique_ptr<kestrin::Disc> disc_;
    uint32_t stream_ = 0;
    kestrin::RunControl control_;
    PercentObserver observer_;
    const kestrin::PrivateFolder folder_;
    std::atomic<bool> begun_{false};
};

TEST(JobControlEarlyPause, TheCDoorHoldsAPauseFromItsFirstMoment) {
    KESTRIN_REQUIRE_DISC(kProfile);
    RunTable([] { return std::make_unique<CDoor>(); });
}

TEST(JobControlEarlyPause, TheEngineHoldsAPauseFromItsFirstMoment) {
    KESTRIN_REQUIRE_DISC(kProfile);
    RunTable([] { return std::make_unique<EngineDoor>(); });
}

// A pause made before the run's first job starts holds it too, and a pause
// or resume after a stop is refused.
TEST(JobControlEarlyPause, ARunPausedBeforeItStartsWaitsAndAStopIsFinal) {
    KESTRIN_REQUIRE_DISC(kProfile);
    TempFolder out;
    EngineDoor door;
    EXPECT_TRUE(door.Pause());
    std::future<uint32_t> rip = door.Start(out / "a.flac");
    EXPECT_EQ(rip.wait_for(kHeld), std::future_status::timeout);
    EXPECT_TRUE(door.Stop());
    EXPECT_FALSE(door.Pause());
    EXPECT_FALSE(door.Resume());
    EXPECT_TRUE(IsStop(rip.get()));
    EXPECT_FALSE(fs::exists(out / "a.flac"));
}

// One disc's rip, with its own control and observer.
struct DiscRun {
    DiscRun(const std::string& profile, uint32_t codec) {
        disc = kestrin::Disc::Open(test_support::DiscFolder(profile));
        if (!disc) return;
        disc->Scan();
        stream = StreamOfCodec(*disc, 1, codec);
    }
    uint32_t Rip(const std::string& dest, kestrin::RunControl* control, kestrin::ProgressObserver* observer) {
        kestrin::RipJob job;
        job.title = 1;
        job.stream = stream;
        job.destination = dest;
        job.observer = observer;
        job.control = control;
        return kestrin::Rip(*disc, job, folder);
    }
    std::unique_ptr<kestrin::Disc> disc;
    uint32_t stream = 0;
    const kestrin::PrivateFolder folder;
};

// Two discs in one process, as with two drives: one run is held by its
// pause while the other finishes, then goes on to the same file it makes
// alone; one run's stop ends it and not the other. Each observer sees its
// own run only.
TEST(JobControlRuns, TwoDiscsSideBySideEachObeyOnlyTheirOwnControls) {
    KESTRIN_REQUIRE_DISC("pal169");
    KESTRIN_REQUIRE_DISC("lpcm96");
    TempFolder out;
    DiscRun first("pal169", KESTRIN_CODEC_LPCM), second("lpcm96", KESTRIN_CODEC_LPCM);
    ASSERT_TRUE(first.disc && second.disc);
    ASSERT_NE(first.stream, 0u);
    ASSERT_NE(second.stream, 0u);
    ASSERT_EQ(first.Rip(out / "first-alone.flac", nullptr, nullptr), KESTRIN_OK);
    ASSERT_EQ(second.Rip(out / "second-alone.flac", nullptr, nullptr), KESTRIN_OK);

    {
        // The first is paused from the start; the second runs meanwhile.
        kestrin::RunControl held, free;
        PercentObserver heldSeen, freeSeen;
        held.Pause();
        std::future<uint32_t> a =
            std::async(std::launch::async, [&] { return first.Rip(out / "first.flac", &held, &heldSeen); });
        std::future<uint32_t> b =
            std::async(std::launch::async, [&] { return second.Rip(out / "second.flac", &free, &freeSeen); });
        EXPECT_EQ(b.get(), KESTRIN_OK);
        EXPECT_EQ(a.wait_for(100ms), std::future_status::timeout) << "the other run's end let the held one go";
        EXPECT_EQ(heldSeen.reports.load(), 0u);
        EXPECT_EQ(freeSeen.last.load(), 100u);
        held.Resume();
        EXPECT_EQ(a.get(), KESTRIN_OK);
        EXPECT_EQ(heldSeen.last.load(), 100u);
        EXPECT_EQ(test_support::ReadFile(out / "first.flac"), test_support::ReadFile(out / "first-alone.flac"));
        EXPECT_EQ(test_support::ReadFile(out / "second.flac"), test_support::ReadFile(out / "second-alone.flac"));
    }
    {
        // The second is stopped halfway; the first goes on to its end.
        kestrin::RunControl stopped, going;
        struct StopHalfway final : kestrin::ProgressObserver {
            explicit StopHalfway(kestrin::RunControl& control) : control(control) {}
            void OnPercent(uint32_t percent) override {
                if (percent >= 50) control.Stop();
            }
            kestrin::RunControl& control;
        } stopper(stopped);
        std::future<uint32_t> a =
            std::async(std::launch::async, [&] { return first.Rip(out / "first-2.flac", &going, nullptr); });
        std::future<uint32_t> b =
            std::async(std::launch::async, [&] { return second.Rip(out / "second-2.flac", &stopped, &stopper); });
        EXPECT_TRUE(IsStop(b.get()));
        EXPECT_EQ(a.get(), KESTRIN_OK);
        EXPECT_FALSE(fs::exists(out / "second-2.flac"));
        EXPECT_EQ(test_support::ReadFile(out / "first-2.flac"), test_support::ReadFile(out / "first-alone.flac"));
    }
}

}  // namespace
