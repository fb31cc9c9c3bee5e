// kestrin info: every title of the disc with its chapters and streams.
#include <kestrin/kestrin.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "workflow/chapter_split.h"
#include "cli.h"
#include "workflow/disc_list.h"
#include "workflow/disc_session.h"
#include "workflow/selection.h"

namespace cli {

using namespace workflow;

namespace {

using nlohmann::json;

// Pads to at least two digits: 5 becomes 0x05, while a larger value keeps all its digits. The
// buffer has room for the longest result, ten characters and the NUL.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string Aspect(const TitleInfo& info) {
    // A zero on either side means the ratio is not known, so no text like 0:9 is printed.
    if (info.aspectWidth == 0 || info.aspectHeight == 0) return "unknown";
    return std::to_string(info.aspectWidth) + ":" + std::to_string(info.aspectHeight);
}

// The shape of info --json; documented in docs/json.md, raised whenever a
// field is added, changes meaning or goes away.
constexpr int kInfoSchema = 3;

json DiscardJson(const TitleVerdict& verdict) {
    // Both branches are wrapped in json because the conditional needs one common type. An unknown
    // length thus appears as null, which readers can tell from a length of 0.
    return {{"duration_ms", verdict.hasDuration ? json(verdict.durationMs) : json(nullptr)},
            {"reason", DescribeDiscard(verdict.reason)}};
}

std::string DiscardText(const TitleVerdict& verdict) {
    return verdict.hasDuration ? FormatDuration(verdict.durationMs) + ", " + DescribeDiscard(verdict.reason)
                               : DescribeDiscard(verdict.reason);
}

// "+1, Deutsch" -> "Deutsch": the stream number has its own column.
std::string LanguageOfDescription(const std::string& description) {
    // The prefix is cut only when the text starts with a plus sign and has a comma and space;
    // otherwise the description is returned whole. In the example the comma is at position 2, so
    // the text from position 4 on is kept.
    const size_t comma = description.find(", ");
    return description.rfind('+', 0) == 0 && comma != std::string::npos ? description.substr(comma + 2) : description;
}

// A title's end sector is exclusive, a chapter's inclusive.
uint32_t TitleLastSector(const TitleInfo& info) { return info.titleLbaEnd ? info.titleLbaEnd - 1 : 0; }

// What a stream's first frame says: the engine's reading, 0s where it
// knows nothing.
StreamFrameFacts FactsOf(const std::vector<StreamFrameFacts>& facts, size_t index) {
    return index < facts.size() ? facts[index] : StreamFrameFacts{};
}

// The channels a stream plays with: its first frame's where known, which a
// file decoded from it has, else the IFO's.
uint32_t ChannelsOf(const AudioTrackInfo& audio, const StreamFrameFacts& facts) {
    return facts.channels ? facts.channels : audio.channels + 1u;
}

json AudioJson(const AudioTrackInfo& audio, size_t number, const StreamFrameFacts& facts) {
    const uint32_t bitrate = facts.bitrateKbps;
    json stream = {
        {"number", number},
        {"description", FieldText(audio.lang)},
        {"codec", CodecName(audio.codec)},
        {"channels", ChannelsOf(audio, facts)},
        {"ifo_channels", audio.channels + 1},
        {"sample_rate", audio.sampleRate},
        {"language", FieldText(audio.lang_sample)},
        {"iso639_2", FieldText(audio.iso)},
        {"stream_id", Hex(audio.dwID)},
        {"substream_id", Hex(audio.dwSubID)},
    };
    stream["bits_per_sample"] = audio.codec == KESTRIN_CODEC_LPCM ? json(audio.bitsPerSample) : json(nullptr);
    if (bitrate) stream["bitrate_kbps"] = bitrate;
    return stream;
}

json TitleJson(const DiscSession& disc, const TitleRecords& title, uint32_t mainTitle) {
    const TitleInfo& info = title.info;
    json entry = {
        {"number", title.number},
        {"usable", title.usable()},
        {"main", title.number == mainTitle},
        {"title_set", info.vts},
    };
    if (!title.usable()) {
        entry["discarded"] = DiscardJson(title.verdict);
        return entry;
    }
    entry["duration"] = FormatDuration(DurationMs(info.duration));
    entry["duration_ms"] = DurationMs(info.duration);
    entry["width"] = info.width;
    entry["height"] = info.height;
    entry["aspect"] = Aspect(info);
    entry["frame_rate"] = info.framePerSecond;
    entry["first_sector"] = info.titleLbaStart;
    entry["last_sector"] = TitleLastSector(info);
    json chapters = json::array();
    const std::vector<ChapterSpan> spans = ChapterSpansOf(disc, title);
    for (size_t i = 0; i < title.chapters.size(); ++i) {
        const ChapterInfo& chapter = title.chapters[i];
        chapters.push_back({{"number", i + 1},
                            {"index", chapter.index},
                            {"duration", FormatDuration(DurationMs(chapter.duration))},
                            {"duration_ms", DurationMs(chapter.duration)},
                            {"start", FormatDuration(spans[i].startMs)},
                            {"start_ms", spans[i].startMs},
                            {"length", FormatDuration(spans[i].lengthMs)},
                            {"length_ms", spans[i].lengthMs},
                            {"first_sector", chapter.titleLbaStart},
                            {"last_sector", chapter.titleLbaEnd},
                            {"cells", chapter.cellCount}});
    }
    entry["chapters"] = chapters;
    // What the chapter list does not cover (chapters the scan left out).
    const ChapterCoverage coverage = CoverageOf(title);
    entry["uncovered_sectors"] = coverage.leftOutSectors;
    entry["uncovered_ms"] = coverage.leftOutMs;
    json audio = json::array();
    const std::vector<StreamFrameFacts> facts = disc.disc().StreamFacts(title.number);
    for (size_t i = 0; i < title.audio.size(); ++i) audio.push_back(AudioJson(title.audio[i], i + 1, FactsOf(facts, i)));
    entry["audio"] = audio;
    json subtitles = json::array();
    for (size_t i = 0; i < title.subtitles.size(); ++i) {
        const SubtitleInfo& subtitle = title.subtitles[i];
        subtitles.push_back({{"number", i + 1},
                             {"description", FieldText(subtitle.lang)},
                             {"iso639_2", FieldText(subtitle.iso6392)},
                             {"stream_id", Hex(subtitle.id)}});
    }
    entry["subtitles"] = subtitles;
    return entry;
}

void PrintTitle(const DiscSession& disc, const TitleRecords& title, uint32_t mainTitle) {
    const TitleInfo& info = title.info;
    if (!title.usable()) {
        std::printf("Title %u: discarded (title set %u): %s\n", title.number, info.vts,
                    DiscardText(title.verdict).c_str());
        return;
    }
    std::printf("Title %u: usable%s, title set %u, %s, %ux%u, %s, %.2f fps, sectors %u-%u\n", title.number,
                title.number == mainTitle ? " (main title)" : "", info.vts,
                FormatDuration(DurationMs(info.duration)).c_str(), info.width, info.height, Aspect(info).c_str(),
                info.framePerSecond, info.titleLbaStart, TitleLastSector(info));
    const ChapterCoverage coverage = CoverageOf(title);
    if (coverage.leftOutSectors > 0)
        std::printf("  Chapters: %zu (they leave out %lld sectors, %s, of chapters too short to list)\n",
                    title.chapters.size(), static_cast<long long>(coverage.leftOutSectors),
                    FormatDuration(coverage.leftOutMs).c_str());
    else
        std::printf("  Chapters: %zu\n", title.chapters.size());
    // Where each chapter's audio starts and how long it plays, as its file
    // and marks have it.
    const std::vector<ChapterSpan> spans = ChapterSpansOf(disc, title);
    for (size_t i = 0; i < title.chapters.size(); ++i) {
        const ChapterInfo& chapter = title.chapters[i];
        std::printf("    %2zu  %s  at %s  sectors %u-%u\n", i + 1, FormatDuration(spans[i].lengthMs).c_str(),
                    FormatDuration(spans[i].startMs).c_str(), chapter.titleLbaStart, chapter.titleLbaEnd);
    }
    std::printf("  Audio streams: %zu\n", title.audio.size());
    const std::vector<StreamFrameFacts> facts = disc.disc().StreamFacts(title.number);
    for (size_t i = 0; i < title.audio.size(); ++i) {
        const AudioTrackInfo& audio = title.audio[i];
        std::string details =
            audio.codec == KESTRIN_CODEC_LPCM ? ", " + std::to_string(audio.bitsPerSample) + " bit" : "";
        if (const uint32_t bitrate = FactsOf(facts, i).bitrateKbps) details += ", " + std::to_string(bitrate) + " kbit/s";
        const uint32_t channels = ChannelsOf(audio, FactsOf(facts, i));
        if (channels != audio.channels + 1u) details += " (the IFO says " + std::to_string(audio.channels + 1) + " ch)";
        std::printf("    %2zu  %s, %u ch, %u Hz%s, %s [%s]\n", i + 1, CodecName(audio.codec), channels,
                    audio.sampleRate, details.c_str(),
                    FieldText(audio.lang_sample).c_str(), FieldText(audio.iso).c_str());
    }
    std::printf("  Subtitle streams: %zu\n", title.subtitles.size());
    for (size_t i = 0; i < title.subtitles.size(); ++i) {
        const SubtitleInfo& subtitle = title.subtitles[i];
        std::printf("    %2zu  %s [%s]\n", i + 1, LanguageOfDescription(FieldText(subtitle.lang)).c_str(),
                    FieldText(subtitle.iso6392).c_str());
    }
}

// One disc's listing; with collected (several discs and --json) its
// document goes there instead of to standard output.
int ShowDisc(InfoOptions& options, json* collected) {
    std::string error;
    // The title records are views into this session, so it has to stay alive until the listing is
    // done, as it does here to the end of the function.
    std::unique_ptr<DiscSession> disc = DiscSession::Open(options.disc, &error);
    // On failure nothing is added to collected, so a disc that cannot be opened has no entry in
    // the combined array.
    if (!disc) return Fail(error, kExitFailed);
    const uint32_t count = disc->TitleCount();
    const uint32_t mainTitle = MainTitle(disc->Titles());
    if (options.common.json) {
        json titles = json::array();
        for (const TitleRecords& title : disc->Titles()) titles.push_back(TitleJson(*disc, title, mainTitle));
        const json document = {{"schema", kInfoSchema},
                               {"disc", disc->source()},
                               {"source", SourceKindKey(disc->kind())},
                               {"label", disc->Label()},
                               {"title_count", count},
                               {"main_title", mainTitle ? json(mainTitle) : json(nullptr)},
                               {"titles", titles}};
        if (collected) {
            collected->push_back(document);
            return kExitOk;
        }
        // Names come from the disc; invalid UTF-8 must not abort the output.
        std::printf("%s\n", document.dump(2, ' ', false, json::error_handler_t::replace).c_str());
        return kExitOk;
    }
    std::printf("Disc: %s\nSource: %s\nLabel: %s\nTitles: %u\n", disc->source().c_str(), SourceKindName(disc->kind()),
                disc->Label().empty() ? "(none)" : disc->Label().c_str(), count);
    for (const TitleRecords& title : disc->Titles()) {
        std::printf("\n");
        PrintTitle(*disc, title, mainTitle);
    }
    return kExitOk;
}

}  // namespace

// Lists the discs first, then shows each in turn. options.disc is overwritten on the way, because
// ShowDisc takes the disc to open from there.
int RunInfo(InfoOptions& options) {
    std::vector<std::string> discs;
    std::string error;
    if (!ListDiscs(options.discs.empty() ? std::vector<std::string>{options.disc} : options.discs, options.recursive,
                   &discs, &error))
        return Fail(error, kExitFailed);
    // A single disc prints its document as a bare object, whereas several are gathered into one
    // array. The form depends on how many discs the listing finds, not on how many arguments were
    // given.
    if (discs.size() == 1) {
        options.disc = discs[0];
        return ShowDisc(options, nullptr);
    }
    json documents = json::array();
    std::vector<std::string> failed;
    for (size_t i = 0; i < discs.size(); ++i) {
        options.disc = discs[i];
        if (!options.common.json && i > 0) std::printf("\n");
        // Pushes out what earlier discs printed before the next one is opened, so finished
        // listings do not sit in the buffer during a scan.
        std::fflush(stdout);
        // A failure is noted and the loop goes on, so one bad disc does not keep the others from
        // being shown.
        if (ShowDisc(options, options.common.json ? &documents : nullptr) != kExitOk) failed.push_back(discs[i]);
    }
    // The array is printed even when some discs failed; it then holds just the ones that worked,
    // and the exit code tells of the rest.
    if (options.common.json)
        std::printf("%s\n", documents.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    if (failed.empty()) return kExitOk;
    std::string names;
    for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
    // With two failures among five discs the message starts "2 of 5 discs failed: " and then names
    // both, separated by a comma.
    return Fail(std::to_string(failed.size()) + " of " + std::to_string(discs.size()) + " discs failed: " + names,
                kExitFailed);
}

}  // namespace cli
