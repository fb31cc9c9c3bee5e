/*
 * Checks the user's tags, reads chapter names and packs a file's tags into one memory block for
 * the converter. LoadTrackOptions has to pass first, because MakeAvHeader puts options.tags into
 * the list without checking them again. MakeAvHeader fills the fixed fields and gathers KEY=VALUE
 * entries, then AvHeaderBlock lays both out back to back.
 */
#include "workflow/track_options.h"

#include <cstring>

#include "workflow/chapter_names.h"
#include "workflow/disc_session.h"

namespace workflow {

namespace {

// Cuts text to size - 1 bytes so that a zero always ends the field. size must be at least 1, or
// the subtraction wraps.
void CopyText(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Vorbis comment field names, the strictest of the containers' rules.
bool IsTagKey(const std::string& key) {
    if (key.empty()) return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c > 0x7D || c == '=') return false;
    }
    return true;
}

}  // namespace

bool LoadTrackOptions(const TrackOptions& options, std::vector<std::string>* chapterNames, std::string* error) {
    for (const std::string& tag : options.tags) {
        // Only the first '=' splits the tag, so "MOOD=a=b" has the key MOOD and a value that may
        // hold '=' itself. "=calm" has an empty key and is refused.
        const size_t equals = tag.find('=');
        if (equals == std::string::npos || !IsTagKey(tag.substr(0, equals))) {
            *error = "--tag wants KEY=VALUE with a KEY of plain characters, such as MOOD=calm; got '" + tag + "'";
            return false;
        }
    }
    // Cleared before the early return, so without a names file the caller gets an empty list and
    // ChapterName falls back to numbers.
    chapterNames->clear();
    if (options.chapterNamesFile.empty()) return true;
    return ReadChapterNames(options.chapterNamesFile, chapterNames, error);
}

std::string ChapterName(const std::vector<std::string>& names, uint32_t chapter) {
    // Chapters count from 1. Testing for 0 first keeps chapter - 1 from wrapping, and an empty
    // name counts as not given.
    if (chapter >= 1 && chapter <= names.size() && !names[chapter - 1].empty()) return names[chapter - 1];
    return "Chapter " + std::to_string(chapter);
}

AvHeaderBlock::AvHeaderBlock(const CorvaneAvHeader& header, const std::vector<std::string>& tagList) {
    std::string list;
    // Each entry carries its own terminating zero, which list.size() then includes.
    for (const std::string& entry : tagList) list += entry + '\0';
    const size_t bytes = sizeof header + list.size();
    // Rounds up to whole 8-byte units: 17 bytes become (17 + 7) / 8 = 3 units.
    storage_.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    auto* base = reinterpret_cast<uint8_t*>(storage_.data());
    std::memcpy(base, &header, sizeof header);
    std::memcpy(base + sizeof header, list.data(), list.size());
    // Set in the block's copy, as the caller's header is const. The count leaves out the padding
    // from rounding up.
    this->header()->tag_list_bytes = static_cast<uint32_t>(list.size());
}

AvHeaderBlock MakeAvHeader(const TitleRecords& title, uint32_t stream, const TrackOptions& options,
                           uint32_t bitrateKbps, uint32_t channels, uint32_t track, uint32_t totalTracks,
                           const std::string& trackTitle) {
    CorvaneAvHeader header{};
    header.magic = CORVANE_AVHEADER_MAGIC;
    header.version = CORVANE_AVHEADER_VERSION;
    header.track_number = track;
    header.total_tracks = track ? totalTracks : 0;
    // stream counts from 1 and must name an existing entry, since nothing here checks it.
    const std::string iso = FieldText(title.audio[stream - 1].iso);
    if (iso.size() == 3) CopyText(header.language, sizeof header.language, iso);
    const std::string album = options.album.empty() ? "Title " + std::to_string(title.number) : options.album;
    CopyText(header.album, sizeof header.album, album);
    if (!trackTitle.empty()) CopyText(header.title, sizeof header.title, trackTitle);
    header.bits_per_sample = options.bits;
    header.bitrate_kbps = bitrateKbps;
    header.channels = channels;

    std::vector<std::string> list;
    // The fixed fields hold 1023 bytes; a longer album goes in the list.
    if (album.size() >= sizeof header.album) list.push_back("ALBUM=" + album);
    // A title that exactly fills the field has lost its last byte to the terminator, hence >= and
    // not >.
    if (trackTitle.size() >= sizeof header.title) list.push_back("TITLE=" + trackTitle);
    const std::pair<const char*, const std::string*> named[] = {
        {"ARTIST", &options.artist}, {"ALBUM_ARTIST", &options.albumArtist}, {"DATE", &options.date},
        {"GENRE", &options.genre},   {"COMMENT", &options.comment},
    };
    for (const auto& [key, value] : named) {
        if (!value->empty()) list.push_back(std::string(key) + "=" + *value);
    }
    // Added last and without merging: a user tag ARTIST=x stands beside the entry made from
    // options.artist.
    for (const std::string& tag : options.tags) list.push_back(tag);
    return AvHeaderBlock(header, list);
}

}  // namespace workflow
