// What a rip takes from the disc: the titles, the audio streams of each,
// and the main title when the user names none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/disc_session.h"

namespace workflow {

// "3", "1,3-5", "2-2": the numbers in the order written, each once, every
// one from 1 to highest. Empty when the text is not such a list.
std::vector<uint32_t> ParseNumberList(const std::string& text, uint32_t highest);

// The main title: the longest usable one, the lower number on a tie; 0 when
// no title is usable.
uint32_t MainTitle(const std::vector<TitleRecords>& titles);

// Usable titles' numbers for messages: "1, 3" or "none".
std::string UsableTitleList(const std::vector<TitleRecords>& titles);

// "1 eng AC-3; 2 ger MPEG audio" for messages.
std::string StreamSummary(const TitleRecords& title);

// The 1-based streams of title that the user's choice names: every stream,
// the listed numbers, or the first stream of each listed language. On a
// choice the title cannot meet, returns empty with *error set.
struct StreamChoice {
    bool all = false;
    std::string numbers;    // --audio: "2" or "1,3"
    std::string languages;  // --lang: "de" or "en,fr"
};
std::vector<uint32_t> ChooseStreams(const TitleRecords& title, const StreamChoice& choice, std::string* error);

}  // namespace workflow
