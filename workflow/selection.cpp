/*
 * Turns the user's choice of titles and streams into numbers checked against the disc's records.
 * Number lists pass through one strict parser that refuses the whole text for a single bad item,
 * so a caller gets the complete list or an empty one. In a stream choice, all outranks languages,
 * languages outrank numbers, and with none given the first stream is taken.
 */
#include "workflow/selection.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "interface/engine.h"

namespace workflow {

namespace {

// Nine digits at most keep the value below 2^32, and the digits-only test means stoul never meets
// text it would throw on; on false, *value is untouched.
bool ParseNumber(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) items.push_back(item);
    // getline yields nothing after a closing comma, so the empty item is added here: "1," becomes
    // "1" and "", and ParseNumberList then refuses it.
    if (!text.empty() && text.back() == ',') items.push_back({});
    return items;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<uint32_t> ParseNumberList(const std::string& text, uint32_t highest) {
    std::vector<uint32_t> numbers;
    for (const std::string& item : SplitList(text)) {
        const size_t dash = item.find('-');
        uint32_t first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!ParseNumber(item, &first)) return {};
            last = first;
        } else if (!ParseNumber(item.substr(0, dash), &first) || !ParseNumber(item.substr(dash + 1), &last)) {
            return {};
        }
        // Checked before the range is expanded, so no range adds numbers past highest. With
        // highest 4, "1,3-5" is refused whole because 5 > 4; with highest 5 it gives 1, 3, 4, 5.
        if (first < 1 || first > last || last > highest) return {};
        for (uint32_t n = first; n <= last; ++n)
            if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
    return numbers;
}

uint32_t MainTitle(const std::vector<TitleRecords>& titles) {
    uint32_t best = 0;
    uint64_t bestMs = 0;
    for (const TitleRecords& title : titles) {
        if (!title.usable()) continue;
        const uint64_t ms = DurationMs(title.info.duration);
        // The strict comparison keeps the earlier title on a tie; the test for 0 lets a usable
        // title of zero length be chosen.
        if (best == 0 || ms > bestMs) {
            best = title.number;
            bestMs = ms;
        }
    }
    return best;
}

std::string UsableTitleList(const std::vector<TitleRecords>& titles) {
    std::string list;
    for (const TitleRecords& title : titles)
        if (title.usable()) list += (list.empty() ? "" : ", ") + std::to_string(title.number);
    return list.empty() ? "none" : list;
}

std::string StreamSummary(const TitleRecords& title) {
    std::string list;
    for (size_t i = 0; i < title.audio.size(); ++i) {
        if (i) list += "; ";
        list += std::to_string(i + 1) + " " + FieldText(title.audio[i].iso) + " " + CodecName(title.audio[i].codec);
    }
    return list.empty() ? "none" : list;
}

std::vector<uint32_t> ChooseStreams(const TitleRecords& title, const StreamChoice& choice, std::string* error) {
    const uint32_t count = static_cast<uint32_t>(title.audio.size());
    const std::string where = "title " + std::to_string(title.number);
    std::vector<uint32_t> streams;
    if (choice.all) {
        for (uint32_t a = 1; a <= count; ++a) streams.push_back(a);
    } else if (!choice.languages.empty()) {
        for (const std::string& code : SplitList(choice.languages)) {
            const std::vector<std::string> codes = kestrin::LanguageCodesFor(code);
            if (codes.empty()) {
                *error = "unknown language code '" + code + "' (use ISO 639-1 or 639-2, such as en or eng)";
                return {};
            }
            uint32_t found = 0;
            // Stops at the first stream whose lowercased code is among the accepted ones; later
            // streams in that language are not added.
            for (uint32_t a = 1; a <= count && !found; ++a)
                if (std::find(codes.begin(), codes.end(), Lower(FieldText(title.audio[a - 1].iso))) != codes.end())
                    found = a;
            if (!found) {
                *error = where + " has no audio stream in language '" + code + "' (streams: " + StreamSummary(title) +
                         ")";
                return {};
            }
            // Two codes can lead to the same stream, as "en,eng" may; it keeps its first place in
            // the order asked.
            if (std::find(streams.begin(), streams.end(), found) == streams.end()) streams.push_back(found);
        }
    } else if (!choice.numbers.empty()) {
        streams = ParseNumberList(choice.numbers, count);
        if (streams.empty())
            *error = where + " has no audio stream " + choice.numbers + " (streams: " + StreamSummary(title) + ")";
    } else if (count > 0) {
        streams.push_back(1);
    } else {
        *error = where + " has no audio stream";
    }
    return streams;
}

}  // namespace workflow
