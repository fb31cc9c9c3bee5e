/*
 * Describes planned files as JSON. PlannedFileJson builds the entry and asks TagsJson for the
 * tags, which reads them back from the header MakeFileHeader makes and then lays the user's
 * options over them. The job must have a title and a stream between 1 and the title's audio count,
 * and the plan a format.
 */
#include "workflow/plan_json.h"

#include <corvane/corvane.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "workflow/json_paths.h"
#include "workflow/stream_mode.h"

namespace workflow {

namespace fs = std::filesystem;
using nlohmann::json;

AvHeaderBlock MakeFileHeader(const PlannedFile& job, const TrackOptions& track, uint32_t bitrateKbps,
                             uint32_t channels) {
    return MakeAvHeader(*job.title, job.stream, track, bitrateKbps, channels, job.trackNumber, job.totalTracks,
                        job.trackTitle);
}

// Later writes replace earlier ones under the same key: header fields, then named options, then
// KEY=VALUE tags, so a "title=Live" tag wins over the header's title.
json TagsJson(const PlannedFile& job, const OutputFormat& format, const TrackOptions& track, uint32_t bitrateKbps,
              uint32_t channels) {
    json tags = json::object();
    if (!format.carriesTags) return tags;
    AvHeaderBlock block = MakeFileHeader(job, track, bitrateKbps, channels);
    const CorvaneAvHeader& header = *block.header();
    tags["album"] = FieldText(header.album);
    if (header.title[0]) tags["title"] = FieldText(header.title);
    if (header.track_number)
        tags["track"] = std::to_string(header.track_number) + "/" + std::to_string(header.total_tracks);
    if (header.language[0]) tags["language"] = FieldText(header.language);
    const std::pair<const char*, const std::string*> named[] = {
        {"artist", &track.artist}, {"album_artist", &track.albumArtist},
        {"date", &track.date},     {"genre", &track.genre},
        {"comment", &track.comment},
    };
    for (const auto& [key, value] : named) {
        if (!value->empty()) tags[key] = *value;
    }
    if (!track.album.empty()) tags["album"] = track.album;
    // Splits at the first '=' only, so "MOOD=a=b" gives the key MOOD and the value "a=b".
    for (const std::string& tag : track.tags) tags[tag.substr(0, tag.find('='))] = tag.substr(tag.find('=') + 1);
    return tags;
}

json PlannedFileJson(const PlannedFile& job, const std::string& file, const RipPlan& plan, const TrackOptions& track,
                     uint32_t bitrateKbps, uint32_t channels) {
    std::error_code ec;
    // The error_code overload reports an absent file through ec instead of throwing.
    const uintmax_t size = fs::file_size(file, ec);
    // Streams count from 1 and audio records from 0, hence the - 1. A first chapter of 0 means the
    // whole title and gives null chapters.
    json entry = {{"format", plan.format->extension},
                  {"title", job.title->number},
                  {"stream", job.stream},
                  {"language", FieldText(job.title->audio[job.stream - 1].iso)},
                  {"chapters", job.chapters.first ? json{{"first", job.chapters.first}, {"last", job.chapters.last}}
                                                  : json(nullptr)},
                  {"duration_ms", job.mediaMs},
                  {"mode", ModeOf(*plan.format, job.title->audio[job.stream - 1], bitrateKbps, channels).key()},
                  {"bytes", ec ? json(nullptr) : json(size)},
                  {"tags", TagsJson(job, *plan.format, track, bitrateKbps, channels)}};
    PutPath(entry, "file", file);
    return entry;
}

}  // namespace workflow
