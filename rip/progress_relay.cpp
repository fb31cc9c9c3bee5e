// The host's progress callback and the two relays that fit each phase's
// percent into the rip's 0 to 100.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "disc/trace.h"
#include "platform/platform.h"
#include "interface/engine.h"
#include "rip/rip.h"

namespace {

// Read by the conversion relay on the converter's thread, hence atomic.
std::atomic<KestrinProgressCallback> g_hostProgress{nullptr};

constexpr size_t kPercentWordOffset = sizeof(uint32_t);
constexpr char kShortReportName[] = "KESTRIN_SHORT_REPORT";

// Rewrites the record's percent word with map(word) and passes the record
// on to the host; codes other than a percent report or the extraction's
// short-rip report are dropped.
template <uint32_t (*Map)(uint32_t)>
int Relay(uint32_t code, void* record, uint32_t) {
    // The extraction's report of a short rip reaches the host as it is,
    // when the host knows it: others were only ever given percentages.
    if (code == KESTRIN_PROGRESS_SHORT && record) {
        if (!ShortReportWanted()) return 0;
        // The door's hosts are told of a shortfall of more than a second
        // (or of damaged sectors), as they always were; the engine's
        // observers hear of smaller ones too.
        uint32_t words[4];
        std::memcpy(words, record, sizeof words);
        constexpr uint32_t kHostToleranceMs = 1000;
        if (words[1] == 0 && static_cast<uint64_t>(words[2]) + kHostToleranceMs >= words[3]) return 0;
        if (KestrinProgressCallback host = g_hostProgress.load()) host(code, record, 0);
        return 0;
    }
    if ((code & 0xFFFFu) != KESTRIN_PROGRESS_PERCENT || !record) return 0;
    // The record is only promised to be 32-bit words; memcpy makes no
    // assumption about its alignment.
    auto* bytes = static_cast<unsigned char*>(record);
    uint32_t percent;
    std::memcpy(&percent, bytes + kPercentWordOffset, sizeof percent);
    percent = Map(percent);
    std::memcpy(bytes + kPercentWordOffset, &percent, sizeof percent);
    if (KestrinProgressCallback host = g_hostProgress.load()) host(KESTRIN_PROGRESS_PERCENT, record, 0);
    return 0;
}

uint32_t ExtractionShare(uint32_t percent) { return percent >> 1; }
uint32_t ConversionShare(uint32_t percent) { return (percent >> 1) + 50; }
uint32_t WholeShare(uint32_t percent) { return percent; }

bool ReadShortReportSetting() {
    const char* setting = std::getenv(kShortReportName);
    if (setting && std::strcmp(setting, "1") == 0) return true;
    uint32_t data = 0;
    uint32_t size = sizeof data;
    return platform::RegistryQuery(kSettingsHive, kSettingsKey, kShortReportName, &data, &size) == platform::RegistryStatus::Ok &&
           size == sizeof data && data == 1;
}

}  // namespace

std::atomic<bool> g_shortReportsAsked{false};

bool ShortReportWanted() {
    if (g_shortReportsAsked.load()) return true;
    static const bool wanted = ReadShortReportSetting();
    return wanted || g_shortReportsAsked.load();
}

void AskForShortReports() { g_shortReportsAsked.store(true); }

void StoreHostProgressCallback(KestrinProgressCallback callback) {
    if (callback) g_hostProgress.store(callback);
}

KestrinProgressCallback HostProgressCallback() { return g_hostProgress.load(); }

int KESTRIN_CALL ExtractionProgressRelay(uint32_t code, void* record, uint32_t value) {
    // The extraction runs, so requests now go to the run state: a pause or
    // restart held while the run state still said "converting" from an
    // earlier rip is out of date and must not pause this rip's conversion.
    converter_handover::Supersede();
    return Relay<ExtractionShare>(code, record, value);
}

int KESTRIN_CALL ConversionProgressRelay(uint32_t code, void* record, uint32_t value) {
    converter_handover::Forward();
    return Relay<ConversionShare>(code, record, value);
}

namespace {

uint32_t ShareOf(ObserverRelay::Share share, uint32_t percent) {
    switch (share) {
        case ObserverRelay::Share::Extraction:
            return ExtractionShare(percent);
        case ObserverRelay::Share::Conversion:
            return ConversionShare(percent);
        case ObserverRelay::Share::Whole:
            break;
    }
    return WholeShare(percent);
}

}  // namespace

void ObserverRelay::Percent(uint32_t percent) const {
    if (observer_) observer_->OnPercent(ShareOf(share_, percent));
}

void ObserverRelay::ConverterPercent(void* context, uint32_t percent) {
    static_cast<const ObserverRelay*>(context)->Percent(percent);
}

void ObserverRelay::Report(void* context, uint32_t code, void* record) {
    const auto* relay = static_cast<const ObserverRelay*>(context);
    if (!record) return;
    uint32_t words[5] = {};
    if (code == KESTRIN_PROGRESS_SHORT) {
        // The extraction's record has five words: the fifth is the stream.
        std::memcpy(words, record, sizeof words);
        relay->observer_->OnShortRip({words[1], words[2], words[3], words[4]});
        return;
    }
    if ((code & 0xFFFFu) != KESTRIN_PROGRESS_PERCENT) return;
    std::memcpy(words, record, 2 * sizeof(uint32_t));
    relay->Percent(words[1]);
}
