// Cost of one Kestrin_VOBLocateTime on a disc of 99 titles over 9 full
// parts, as the chapters per title grow. Each call locates every chapter of
// the disc, so its cost is reported against one Kestrin_VOBLocate of a
// chapter in the last part, measured in the same run: the ratio per chapter
// should stay flat (linear growth) and near 1.
#include <kestrin/kestrin.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "tests/vob/synthetic_disc.h"

namespace {

constexpr uint32_t kTitles = 99;
constexpr int kParts = 9;

// 99 titles of one title set, one after the other over 9 parts, each cut
// into chaptersPerTitle equal chapters.
std::unique_ptr<SyntheticDisc> MakeDisc(uint32_t chaptersPerTitle) {
    auto disc = std::make_unique<SyntheticDisc>();
    disc->AddFullParts(1, kParts);
    const uint32_t titleSectors = kParts * kFullPartSectors / kTitles;
    const uint32_t chapterSectors = titleSectors / chaptersPerTitle;
    for (uint32_t t = 0; t < kTitles; ++t) {
        uint32_t start = t * titleSectors;
        uint32_t title = disc->AddTitle(1, start, start + chapterSectors * chaptersPerTitle);
        for (uint32_t c = 0; c < chaptersPerTitle; ++c)
            disc->AddChapter(title, start + c * chapterSectors, start + (c + 1) * chapterSectors, 30);
    }
    return disc;
}

// Seconds per Kestrin_VOBLocate of the disc's last chapter (nine parts
// measured), the unit every time look-up is made of.
double SecondsPerLocate(KESTRIN_DISC disc, uint32_t chaptersPerTitle) {
    constexpr int kRounds = 2000;
    VobLocation records[10];
    uint32_t count = 0;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        benchmark::DoNotOptimize(Kestrin_VOBLocate(disc, kTitles, chaptersPerTitle, &count, records));
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
    return spent.count() / kRounds;
}

void BM_VOBLocateTime(benchmark::State& state) {
    const auto chaptersPerTitle = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<SyntheticDisc> disc = MakeDisc(chaptersPerTitle);
    KESTRIN_DISC handle = disc->Handle();
    const double perLocate = SecondsPerLocate(handle, chaptersPerTitle);

    uint8_t hms[3];
    double spent = 0;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        if (Kestrin_VOBLocateTime(handle, kTitles, chaptersPerTitle, hms) != KESTRIN_OK) {
            state.SkipWithError("time look-up failed");
            break;
        }
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    const double chapters = static_cast<double>(kTitles) * chaptersPerTitle;
    const double perCall = spent / static_cast<double>(state.iterations());
    state.counters["chapters"] = chapters;
    state.counters["us_per_chapter"] = perCall / chapters * 1e6;
    state.counters["locate_us"] = perLocate * 1e6;
    // Below 1: chapters in earlier parts measure fewer files than the
    // reference in part 9.
    state.counters["ratio_to_locates"] = perCall / (chapters * perLocate);
}
BENCHMARK(BM_VOBLocateTime)->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
