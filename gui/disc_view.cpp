/*
 * Turns an opened disc into JSON and keeps the descriptions in a list shared between requests.
 * Shelf::Open opens and scans the disc, has it described title by title, and stores the result
 * with its path, an id and a name. The disc object is dropped when Open returns, so finding,
 * renaming and listing work on the stored JSON alone, under one mutex.
 */
#include "gui/disc_view.h"

#include <algorithm>
#include <memory>

#include "interface/engine.h"

namespace gui {

using nlohmann::json;

namespace {

// 90 kHz ticks to the nearest millisecond, as the command's info rounds them.
uint64_t TicksToMs(uint64_t ticks) { return (ticks + 45) / 90; }

// The engine's fixed-size text fields, up to their first NUL.
template <size_t N>
std::string Text(const char (&field)[N]) {
    // The bound is tested before the character, so a field filled to its last byte without a NUL
    // is taken whole and nothing past it is read.
    size_t length = 0;
    while (length < N && field[length]) ++length;
    return std::string(field, length);
}

const char* KindKey(kestrin::SourceKind kind) {
    switch (kind) {
    case kestrin::SourceKind::Folder: return "folder";
    case kestrin::SourceKind::Image: return "image";
    case kestrin::SourceKind::Device: return "device";
    }
    return "device";
}

// A discarded title returns early with its reason and no chapters or streams, so a reader has to
// test usable first. An unknown duration is null, not 0.
json TitleJson(const kestrin::Disc& disc, const kestrin::Title& title) {
    json entry = {{"number", title.number}, {"usable", title.usable()}};
    if (!title.usable()) {
        entry["discarded"] = {{"reason", DescribeDiscard(title.verdict.reason)},
                              {"duration_ms", title.verdict.hasDuration ? json(title.verdict.durationMs) : json(nullptr)}};
        return entry;
    }
    json chapters = json::array();
    const std::vector<kestrin::ChapterTime> times = disc.ChapterTimes(title.number);
    uint64_t end = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        chapters.push_back({{"number", i + 1}, {"start_ms", TicksToMs(times[i].start)}, {"length_ms", TicksToMs(times[i].length)}});
        // Ticks are added before rounding: a start of 44 and a length of 44 each round to 0 ms,
        // but their sum of 88 rounds to 1. The maximum makes the length independent of chapter
        // order.
        end = std::max(end, times[i].start + times[i].length);
    }
    entry["length_ms"] = TicksToMs(end);
    entry["chapters"] = chapters;
    json streams = json::array();
    // Matched to the streams by index; a missing or zero bitrate becomes null.
    const std::vector<uint32_t> bitrates = disc.StreamBitrates(title.number);
    for (size_t i = 0; i < title.audio.size(); ++i) {
        const AudioTrackInfo& audio = title.audio[i];
        // The channels field holds the count less one, so 5 is written as 6.
        json stream = {{"number", i + 1},
                       {"codec", kestrin::FactsOfCodec(audio.codec).name},
                       {"codec_key", kestrin::FactsOfCodec(audio.codec).key},
                       {"channels", audio.channels + 1},
                       {"sample_rate", audio.sampleRate},
                       {"language", Text(audio.lang_sample)},
                       {"iso639_2", Text(audio.iso)},
                       {"bitrate_kbps", i < bitrates.size() && bitrates[i] ? json(bitrates[i]) : json(nullptr)}};
        if (audio.codec == KESTRIN_CODEC_LPCM) stream["bits_per_sample"] = audio.bitsPerSample;
        streams.push_back(std::move(stream));
    }
    entry["streams"] = streams;
    return entry;
}

}  // namespace

json DescribeDisc(const kestrin::Disc& disc) {
    json titles = json::array();
    for (uint32_t number = 1; number <= disc.TitleCount(); ++number) titles.push_back(TitleJson(disc, disc.TitleAt(number)));
    const std::string label = disc.Label();
    return {{"label", label},
            {"readable_label", kestrin::ReadableLabel(label)},
            {"kind", KindKey(disc.Kind())},
            {"fingerprint", disc.Fingerprint()},
            {"titles", titles}};
}

// Takes no lock itself: the caller must hold mutex_, and locking it again here would deadlock
// Open. Paths match as exact strings, and out is untouched when none does.
bool Shelf::Find(const std::string& path, json* out) const {
    for (const json& disc : discs_)
        if (disc["path"] == path) {
            *out = disc;
            return true;
        }
    return false;
}

bool Shelf::Open(const std::string& path, json* out, std::string* error) {
    {
        // Held for the look-up only, so that other requests are not blocked while the disc is
        // opened and scanned.
        std::lock_guard<std::mutex> lock(mutex_);
        if (Find(path, out)) return true;
    }
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(path);
    if (!disc) {
        *error = "no readable DVD-Video disc at " + path;
        return false;
    }
    disc->Scan();
    json description = DescribeDisc(*disc);
    description["path"] = path;
    std::lock_guard<std::mutex> lock(mutex_);
    // Opened by another request meanwhile: one entry per path.
    if (Find(path, out)) return true;
    // Numbered only after the second look-up and under the lock, so ids stay distinct and a
    // request that lost the race uses none up.
    description["id"] = "d" + std::to_string(next_++);
    description["name"] = description["readable_label"];
    discs_.push_back(description);
    *out = description;
    return true;
}

bool Shelf::Rename(const std::string& id, const std::string& label, json* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (json& disc : discs_)
        if (disc["id"] == id) {
            // Only the name changes; readable_label keeps what the disc gave.
            disc["name"] = label;
            *out = disc;
            return true;
        }
    return false;
}

json Shelf::List() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The returned value is built before the lock is released, so the caller gets a snapshot that
    // later renames do not touch.
    return discs_;
}

}  // namespace gui
