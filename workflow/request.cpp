/*
 * Turns a RipRequest into one JSON object and reads such an object back. Enums travel as words,
 * found by their place in the arrays below. For reading, Reader takes the members one by one into
 * a fresh request and remembers each name it was asked for, so that Finish, called last, can
 * refuse a name that nothing took. The caller's request is replaced only when Finish reports no
 * failure.
 */
#include "workflow/request.h"

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <type_traits>
#include <utility>

namespace workflow {

namespace {

using nlohmann::json;

// Each choice's words, in the enum's order.
constexpr std::array<const char*, 3> kTitles = {"main", "all", "list"};
constexpr std::array<const char*, 4> kStreams = {"first", "all", "numbers", "languages"};
constexpr std::array<const char*, 4> kShapes = {"one-file", "chapter-marks", "cue-sheet", "file-per-chapter"};
constexpr std::array<const char*, 3> kExisting = {"refuse", "force", "keep-both"};

// The enum's number is the index, so the value must be one of the enum's own and the array must
// keep the enum's order.
template <typename Enum, size_t N>
const char* WordOf(const std::array<const char*, N>& words, Enum value) {
    return words[static_cast<size_t>(value)];
}

// The word's place becomes the enum's number: "cue-sheet" stands at 2 in kShapes and gives
// Shape::CueSheet. When no word matches, *value stays as it was.
template <typename Enum, size_t N>
bool EnumOf(const std::array<const char*, N>& words, const std::string& word, Enum* value) {
    for (size_t i = 0; i < N; ++i)
        if (word == words[i]) {
            *value = static_cast<Enum>(i);
            return true;
        }
    return false;
}

// Numbers are whole and not negative: JSON's get would wrap or cut them.
template <typename T>
bool Fits(const json& value, const T*) {
    // bool comes first because is_unsigned_v holds for it too, and true would then be refused as
    // no number. Strings pass here: get throws for a wrong type, and Take catches that.
    if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
    else if constexpr (std::is_unsigned_v<T>) return value.is_number_unsigned();
    else return true;
}
template <typename T>
bool Fits(const json& value, const std::vector<T>*) {
    if (!value.is_array()) return false;
    // Tested element by element: [1, -2] for a list of uint32_t fails at -2. The null pointer only
    // picks the overload.
    for (const json& element : value)
        if (!Fits(element, static_cast<const T*>(nullptr))) return false;
    return true;
}

// Reads one member into its field, or says what is wrong with it.
class Reader {
public:
    Reader(const json& object, std::string* error) : object_(object), error_(error) {}

    template <typename T>
    void Take(const char* name, T* field) {
        // Noted before the early return, so that a null field marks a name as known without
        // reading it.
        seen_.insert(name);
        if (failed_ || !object_.contains(name) || !field) return;
        const json& value = object_.at(name);
        if (!Fits(value, field)) return Fail(name, "has the wrong type");
        try {
            *field = value.get<T>();
        } catch (const json::exception&) {
            Fail(name, "has the wrong type");
        }
    }
    template <typename Enum, size_t N>
    void TakeWord(const char* name, const std::array<const char*, N>& words, Enum* field) {
        std::string word;
        if (object_.contains(name) && !object_.at(name).is_string()) {
            seen_.insert(name);
            return Fail(name, "has the wrong type");
        }
        Take(name, &word);
        // A member left out leaves word empty, which is no choice; the contains test keeps the
        // field's default then.
        if (!failed_ && object_.contains(name) && !EnumOf(words, word, field)) Fail(name, "has no choice \"" + word + "\"");
    }
    // An array of [key, value] pairs in order, or an object of them.
    void TakeTags(const char* name, std::vector<std::pair<std::string, std::string>>* tags) {
        seen_.insert(name);
        if (failed_ || !object_.contains(name)) return;
        const json& value = object_.at(name);
        // Collected apart, so that a bad pair leaves *tags as it was.
        std::vector<std::pair<std::string, std::string>> read;
        // An object holds a key once and hands its keys out sorted; the array form keeps the order
        // given and repeated keys.
        if (value.is_object()) {
            for (const auto& [key, text] : value.items()) {
                if (!text.is_string()) return Fail(name, "has the wrong type");
                read.emplace_back(key, text.get<std::string>());
            }
        } else if (value.is_array()) {
            for (const json& pair : value) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                    return Fail(name, "has the wrong type");
                read.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        } else {
            return Fail(name, "has the wrong type");
        }
        *tags = std::move(read);
    }
    // To be called after the last member is taken, since a name not taken by then counts as
    // unknown: {"chanels": 2} fails here, with that name in the message.
    bool Finish() {
        for (const auto& [name, value] : object_.items())
            if (!failed_ && !seen_.count(name)) Fail(name.c_str(), "is no member of a rip request");
        return !failed_;
    }

private:
    void Fail(const std::string& name, const std::string& why) {
        failed_ = true;
        *error_ = "\"" + name + "\" " + why;
    }
    // Held by reference, so the JSON object must outlive the Reader.
    const json& object_;
    std::string* error_;
    std::set<std::string> seen_;
    bool failed_ = false;
};

// Written as pairs, because a key may come more than once and the order counts. Starting from an
// array gives [] for no tags; a null would be refused by TakeTags.
json TagsJson(const std::vector<std::pair<std::string, std::string>>& tags) {
    json list = json::array();
    for (const auto& [key, value] : tags) list.push_back({key, value});
    return list;
}

}  // namespace

std::string RequestToJson(const RipRequest& r) {
    // These names must be the ones RequestFromJson takes: a name it does not take would make
    // Finish refuse the text written here. A new field therefore goes into both functions.
    const json object = {
        {"discs", r.discs},
        {"recursive", r.recursive},
        {"disc_name", r.discName},
        {"titles", WordOf(kTitles, r.titles)},
        {"title_numbers", r.titleNumbers},
        {"streams", WordOf(kStreams, r.streams)},
        {"stream_numbers", r.streamNumbers},
        {"languages", r.languages},
        {"first_chapter", r.firstChapter},
        {"last_chapter", r.lastChapter},
        {"shape", WordOf(kShapes, r.shape)},
        {"playlist", r.playlist},
        {"cue_sheet", r.cueSheet},
        {"format", r.format},
        {"bitrate_kbps", r.bitrateKbps},
        {"channels", r.channels},
        {"bits", r.bits},
        {"output", r.output},
        {"name_template", r.nameTemplate},
        {"tags", TagsJson(r.tags)},
        {"chapter_names", r.chapterNames},
        {"existing", WordOf(kExisting, r.existing)},
        {"skip_complete", r.skipComplete},
        {"log", r.log},
        {"workers", r.workers},
    };
    // A name that is not UTF-8 (a path may hold any bytes) cannot be a JSON
    // string: its bad bytes become U+FFFD rather than an exception.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool RequestFromJson(const std::string& text, RipRequest* request, std::string* error) {
    // The last argument turns exceptions off: broken text comes back as a discarded value instead.
    const json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        *error = "a rip request is one JSON object";
        return false;
    }
    RipRequest r;
    Reader read(object, error);
    read.Take("discs", &r.discs);
    read.Take("recursive", &r.recursive);
    read.Take("disc_name", &r.discName);
    read.TakeWord("titles", kTitles, &r.titles);
    read.Take("title_numbers", &r.titleNumbers);
    read.TakeWord("streams", kStreams, &r.streams);
    read.Take("stream_numbers", &r.streamNumbers);
    read.Take("languages", &r.languages);
    read.Take("first_chapter", &r.firstChapter);
    read.Take("last_chapter", &r.lastChapter);
    read.TakeWord("shape", kShapes, &r.shape);
    read.Take("playlist", &r.playlist);
    read.Take("cue_sheet", &r.cueSheet);
    read.Take("format", &r.format);
    read.Take("bitrate_kbps", &r.bitrateKbps);
    read.Take("channels", &r.channels);
    read.Take("bits", &r.bits);
    read.Take("output", &r.output);
    read.Take("name_template", &r.nameTemplate);
    read.TakeTags("tags", &r.tags);
    read.Take("chapter_names", &r.chapterNames);
    // "skip-complete" alone: refuse the files that are not complete.
    if (object.contains("existing") && object.at("existing") == "skip-complete") {
        // Marks the name as taken, or Finish would refuse it. r.existing keeps its default,
        // Refuse.
        read.Take("existing", static_cast<std::string*>(nullptr));
        r.skipComplete = true;
    } else {
        read.TakeWord("existing", kExisting, &r.existing);
    }
    // Read after "existing", so that a skip_complete given beside "skip-complete" has the last
    // word.
    read.Take("skip_complete", &r.skipComplete);
    read.Take("log", &r.log);
    read.Take("workers", &r.workers);
    // Up to here only r was filled, so a refused request leaves *request untouched.
    if (!read.Finish()) return false;
    *request = std::move(r);
    return true;
}

}  // namespace workflow
