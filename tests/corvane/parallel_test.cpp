// Conversions side by side in one process, each with its own control, as a
// host's pool of conversion workers runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "controlled_conversion.h"
#include "corvane/corvane.h"
#include "test_support.h"

using namespace corvane_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Job {
    std::string source;
    std::string extension;
    uint32_t quality = 0;
};

// Every encoder and muxer family the converter drives, and a stream copy.
const std::vector<Job>& jobs() {
    static const std::vector<Job> all = {
        {"surround51.ac3", "flac"}, {"surround51.ac3", "mp3", 4}, {"stereo16.wav", "ogg"},
        {"surround51.ac3", "opus"}, {"stereo24_96k.wav", "m4a"},  {"stereo.mp2", "wav"},
        {"stereo16.wav", "ac3"},    {"surround51.ac3", "ac3"},
    };
    return all;
}

std::string outputName(size_t index, const std::string& label) {
    return label + "-" + std::to_string(index) + "." + jobs()[index].extension;
}

// The Ogg muxer picks a random stream serial on every run, one after the
// other as much as side by side; each page's serial and the checksum over
// it are blanked so the rest of the bytes can be compared.
std::string withoutOggSerials(std::string bytes) {
    size_t at = 0;
    while (at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0) {
        const size_t segments = static_cast<unsigned char>(bytes[at + 26]);
        if (at + 27 + segments > bytes.size()) break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(bytes[at + 27 + i]);
        bytes.replace(at + 14, 4, 4, '\0');
        bytes.replace(at + 22, 4, 4, '\0');
        at += 27 + segments + body;
    }
    return bytes;
}

std::string comparable(const std::string& path) {
    const std::string bytes = readFile(path);
    return bytes.compare(0, 4, "OggS") == 0 ? withoutOggSerials(bytes) : bytes;
}

uint32_t run(const Job& job, const std::string& destination, corvane::ConversionControl& control,
             CorvaneProgressFn progress = nullptr) {
    return corvane::convertFile(fixture(job.source).c_str(), destination.c_str(), nullptr, progress, job.quality,
                                control);
}

TEST(HandOverParallelConversion, SideBySideOutputsMatchOneAfterTheOther) {
    ScratchDir dir;
    for (const Job& job : jobs()) fixture(job.source);  // made before the clock matters
    std::vector<std::string> sequential;
    for (size_t i = 0; i < jobs().size(); ++i) {
        corvane::ConversionControl control;
        ASSERT_EQ(run(jobs()[i], dir.file(outputName(i, "one")), control), CORVANE_OK) << outputName(i, "one");
        sequential.push_back(comparable(dir.file(outputName(i, "one"))));
        ASSERT_FALSE(sequential.back().empty());
    }

    std::vector<corvane::ConversionControl> controls(jobs().size());
    std::vector<uint32_t> results(jobs().size(), 0xFFFFFFFFu);
    std::atomic<size_t> ready{0};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < jobs().size(); ++i) {
        workers.emplace_back([&, i] {
            // All start together, so their encoders truly overlap.
            ++ready;
            while (ready < jobs().size()) std::this_thread::yield();
            results[i] = run(jobs()[i], dir.file(outputName(i, "many")), controls[i]);
        });
    }
    for (auto& worker : workers) worker.join();

    for (size_t i = 0; i < jobs().size(); ++i) {
        ASSERT_EQ(results[i], CORVANE_OK) << outputName(i, "many");
        EXPECT_TRUE(comparable(dir.file(outputName(i, "many"))) == sequential[i])
            << outputName(i, "many") << " differs from its one-at-a-time conversion";
    }
    EXPECT_EQ(dir.entries().size(), 2 * jobs().size()) << "a staged file was left behind";
}

// Only the held conversion reports progress, each percent slowed so it
// runs long enough to be paused and stopped midway.
std::atomic<int> heldPercent{-1};
int CORVANE_CALL slowProgress(uint32_t, void* record, uint32_t) {
    heldPercent = static_cast<int>(static_cast<uint32_t*>(record)[1]);
    std::this_thread::sleep_for(10ms);
    return 0;
}

TEST(HandOverParallelConversion, StoppingOneLeavesTheOthersComplete) {
    ScratchDir dir;
    const std::string source = fixture("long51.ac3");
    const std::string reference = dir.file("reference.flac");
    {
        corvane::ConversionControl control;
        ASSERT_EQ(corvane::convertFile(source.c_str(), reference.c_str(), nullptr, nullptr, 0, control), CORVANE_OK);
    }

    heldPercent = -1;
    corvane::ConversionControl held;
    uint32_t heldResult = 0xFFFFFFFFu;
    const std::string heldDestination = dir.file("held.flac");
    std::thread heldThread([&] {
        heldResult = corvane::convertFile(source.c_str(), heldDestination.c_str(), nullptr, &slowProgress, 0, held);
    });
    const auto deadline = Clock::now() + 60s;
    while (heldPercent < 10 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GE(heldPercent, 10);
    held.requestPause();

    // While it is held, another conversion with a control of its own runs
    // through, and so does the one-at-a-time C entry: the held conversion
    // is not "the running one" the C control calls reach.
    corvane::ConversionControl other;
    const std::string freeDestination = dir.file("free.flac");
    std::thread freeThread([&] {
        EXPECT_EQ(corvane::convertFile(source.c_str(), freeDestination.c_str(), nullptr, nullptr, 0, other),
                  CORVANE_OK);
    });
    EXPECT_EQ(AudioConvert(fixture("surround51.ac3").c_str(), dir.file("c-entry.flac").c_str(), nullptr, nullptr, 0),
              CORVANE_OK);
    freeThread.join();
    EXPECT_EQ(AudioStop(), 0u);
    EXPECT_TRUE(readFile(freeDestination) == readFile(reference)) << "the free conversion differs from a lone one";

    const int percentWhenHeld = heldPercent;
    EXPECT_LT(percentWhenHeld, 100);
    held.requestStop();
    heldThread.join();
    EXPECT_EQ(heldResult, CORVANE_ERR_STOPPED);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"c-entry.flac", "free.flac", "reference.flac"}));
}

}  // namespace
