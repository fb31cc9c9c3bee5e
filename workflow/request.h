// What a person asks of a rip, as plain data: the discs, the titles and
// streams, the chapter range, the shape of the files, the format and its
// settings, names, tags, what to do with files that exist, the side files
// and the number of workers. The command makes one from its flags; a host
// (the local web page, a script) sends the same document as JSON
// (docs/json.md, "The rip request"). Nothing here knows a command line.
#pragma once

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace workflow {

// The log name that puts the rip log beside the plan's first file.
constexpr const char* kLogBesideFiles = "@";

struct RipRequest {
    std::vector<std::string> discs;  // disc folders, images, devices
    // The disc's name for the {disc} field and the default album tag, as a
    // person renamed a generic label; empty: the disc's own (its label).
    std::string discName;
    bool recursive = false;          // a folder of discs stands for them all

    enum class Titles { Main, All, List };
    Titles titles = Titles::Main;
    std::vector<uint32_t> titleNumbers;  // with Titles::List, in order

    enum class Streams { First, All, Numbers, Languages };
    Streams streams = Streams::First;
    std::vector<uint32_t> streamNumbers;     // with Streams::Numbers
    std::vector<std::string> languages;      // with Streams::Languages: "de", "eng", ...

    uint32_t firstChapter = 0, lastChapter = 0;  // 0, 0: the whole title

    enum class Shape { OneFile, ChapterMarks, CueSheet, FilePerChapter };
    Shape shape = Shape::OneFile;
    bool playlist = true;  // with FilePerChapter: a playlist beside the files
    bool cueSheet = false; // a cue sheet beside the files, whatever the shape (CueSheet: always)

    std::string format = "flac";  // the extension of the files, without its "."
    uint32_t bitrateKbps = 0;     // 0: the encoder's choice
    uint32_t channels = 0;        // 0: as the stream has
    uint32_t bits = 0;            // 16 or 24 for wav and flac; 0: the converter's choice

    std::string output;        // a file name or a pattern with name fields
    std::string nameTemplate;  // chapter files' names
    // artist, album, album_artist, date, genre, comment, and further KEY
    // tags in the order given (a key may come more than once).
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::string> chapterNames;    // line n names chapter n

    // What to do with a file that exists and is not kept as complete.
    enum class Existing { Refuse, Force, KeepBoth };
    Existing existing = Existing::Refuse;
    bool skipComplete = false;  // keep files that exist and are complete (resume.h)

    // Empty: no rip log; kLogBesideFiles: kestrin.log in the folder of the
    // plan's first file; else its name (the disc's name fields allowed).
    std::string log;
    unsigned workers = 0;  // conversions side by side; 0: one per core

    bool operator==(const RipRequest&) const = default;
};

// The request as one JSON object, every member written; bytes of a name
// that are not UTF-8 become U+FFFD.
std::string RequestToJson(const RipRequest& request);
// A request from its JSON object: members left out keep their defaults.
// False, with *error naming the member, for what is no such request: not
// an object, a member of the wrong type, a word none of the choices has, an
// unknown member (so that a misspelt one is never ignored).
bool RequestFromJson(const std::string& text, RipRequest* request, std::string* error);

}  // namespace workflow
