// What the name fields (name_fields.h) stand for in one file of a rip: the
// disc's name, the title, the stream and the user's tags.
#pragma once

#include <cstdint>
#include <string>

#include "workflow/name_fields.h"

namespace workflow {

class DiscSession;
struct TitleRecords;
struct TrackOptions;

// The fields of one title and stream; chapter and chapterName stay unset
// (0, empty) for the caller of a chapter's file to fill.
NameValues FileNameValues(const DiscSession& disc, const TitleRecords& title, uint32_t stream,
                          const TrackOptions& track);

// The disc's name as the run's files have it: the one the person gave it,
// else its own (DiscSession::DiscName).
const std::string& NameOf(const DiscSession& disc, const TrackOptions& track);

// Whether pattern names each title and stream apart: it expands to two
// different names for two files that differ in title, stream and language.
bool NamesStreamsApart(const std::string& pattern, const NameValues& values);

// "{disc}, {title}, ..." of NameFields(), for --help texts.
std::string NameFieldList();

}  // namespace workflow
