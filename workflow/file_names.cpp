/*
 * Gathers what a file name pattern can refer to for one title and stream, and tests whether a
 * pattern gives different names for different streams. The disc name and album fall back to the
 * disc's own name when the options leave them empty.
 */
#include "workflow/file_names.h"

#include "workflow/disc_session.h"
#include "workflow/track_options.h"

namespace workflow {

// Returns a reference into disc or track, so both must outlive its use.
const std::string& NameOf(const DiscSession& disc, const TrackOptions& track) {
    return track.discName.empty() ? disc.DiscName() : track.discName;
}

NameValues FileNameValues(const DiscSession& disc, const TitleRecords& title, uint32_t stream,
                          const TrackOptions& track) {
    NameValues values;
    values.disc = NameOf(disc, track);
    values.discId = disc.DiscId();
    values.title = title.number;
    values.audio = stream;
    // Streams count from 1, so the caller must pass 1 up to the number of audio tracks; 0 would
    // index far out of range.
    const AudioTrackInfo& audio = title.audio[stream - 1];
    values.language = FieldText(audio.iso);
    values.codec = kestrin::FactsOfCodec(audio.codec).key;
    values.chapters = static_cast<uint32_t>(title.chapters.size());
    values.artist = track.artist;
    values.album = track.album.empty() ? values.disc : track.album;
    values.albumArtist = track.albumArtist;
    values.date = track.date;
    values.genre = track.genre;
    return values;
}

// Expands the pattern twice, the second time with title, stream, language and codec all changed,
// and compares the names. "{disc}.flac" comes out the same both times and gives false.
bool NamesStreamsApart(const std::string& pattern, const NameValues& values) {
    NameValues other = values;
    other.title = values.title + 1;
    other.audio = values.audio + 1;
    other.language = values.language == "zzz" ? "yyy" : "zzz";
    other.codec = values.codec == "ac3" ? "dts" : "ac3";
    std::string one, two, error;
    if (!ExpandNameFields(pattern, "-o", values, &one, &error) || !ExpandNameFields(pattern, "-o", other, &two, &error))
        return true;  // the expansion itself reports what is wrong
    return one != two;
}

std::string NameFieldList() {
    std::string list;
    for (const NameField& field : NameFields()) list += (list.empty() ? "{" : ", {") + std::string(field.name) + "}";
    return list;
}

}  // namespace workflow
