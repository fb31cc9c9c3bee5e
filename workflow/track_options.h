// What a music rip adds to the plain one: the user's tags, chapter names,
// a file-name template for chapter files, the sample depth and a cue sheet;
// and the converter's avHeader that carries the tags.
#pragma once

#include <corvane/corvane.h>

#include <cstdint>
#include <string>
#include <vector>

namespace workflow {

struct TitleRecords;

struct TrackOptions {
    std::string artist, album, albumArtist, date, genre, comment;
    std::vector<std::string> tags;  // KEY=VALUE
    std::string chapterNamesFile;
    std::string nameTemplate;
    uint32_t bits = 0;  // 0: the converter's choice
    bool cue = false;
    std::string discName;  // the {disc} field and the default album; empty: the disc's own name
};

// The user's chapter names (line n names chapter n of the title) and the
// checks an option parser cannot make. False with *error set when the options do not
// hold together.
bool LoadTrackOptions(const TrackOptions& options, std::vector<std::string>* chapterNames, std::string* error);

// "Chapter n" unless the user named chapter n.
std::string ChapterName(const std::vector<std::string>& names, uint32_t chapter);

// The converter's avHeader for one file, with the user's tags in the list
// right after it: one block the library hands on unread.
class AvHeaderBlock {
public:
    AvHeaderBlock(const CorvaneAvHeader& header, const std::vector<std::string>& tagList);
    CorvaneAvHeader* header() { return reinterpret_cast<CorvaneAvHeader*>(storage_.data()); }

private:
    // In 8-byte units, so the record is aligned for its words.
    std::vector<uint64_t> storage_;
};

// The header for a file of the rip: track 0 for a single file; title is
// the track's title tag, empty for none.
AvHeaderBlock MakeAvHeader(const TitleRecords& title, uint32_t stream, const TrackOptions& options,
                           uint32_t bitrateKbps, uint32_t channels, uint32_t track, uint32_t totalTracks,
                           const std::string& trackTitle);

}  // namespace workflow
