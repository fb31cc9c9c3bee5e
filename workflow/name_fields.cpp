/*
 * Expands patterns such as "{disc}/t{title}.flac" into file paths, and checks them beforehand. One
 * table, kRows, ties a field's name to its source, default width and refusal text. Walk does the
 * parsing for both CheckNamePattern and ExpandNameFields, which pass it their own callbacks, so
 * the two agree on syntax. CheckNamePattern needs no values and can run early; a field that lacks
 * its value is found only by ExpandNameFields, which looks it up, pads it and makes it path-safe
 * before joining it to the literal text.
 */
#include "workflow/name_fields.h"

#include <cstdio>

#include "path_component.h"

namespace workflow {

namespace {

enum class Field {
    Disc, DiscId, Title, TitleNumber, Audio, Lang, Codec, Chapter, Chapters, ChapterName,
    Artist, Album, AlbumArtist, Date, Genre
};

// Rows may share one Field, so an earlier spelling such as {track} reads the same value as
// {chapter} yet has its own width and texts.
struct Row {
    NameField shown;
    Field field;
    unsigned defaultWidth;  // zero-padded unless the pattern says otherwise
    const char* missing;    // why a file may lack the value
};

// NameFields and KnownFields show the rows in this order. The {lang} and {language} rows need no
// refusal text because Language never returns an empty string.
const Row kRows[] = {
    {{"disc", "the disc's name", false}, Field::Disc, 0, "the disc has no label and no folder name"},
    {{"disc_id", "the disc's fingerprint", false}, Field::DiscId, 0, "the disc's IFO files cannot be read again"},
    {{"title", "the DVD title number", true}, Field::Title, 2, "no title is chosen"},
    {{"audio", "the audio stream's number", true}, Field::Audio, 0, "no audio stream is chosen"},
    {{"lang", "the stream's language code", false}, Field::Lang, 0, ""},
    {{"codec", "the stream's codec", false}, Field::Codec, 0, "no audio stream is chosen"},
    {{"chapter", "the chapter's number", true}, Field::Chapter, 0, "only files of --split-chapters have one"},
    {{"chapters", "the title's chapter count", true}, Field::Chapters, 0, "no title is chosen"},
    {{"chapter_name", "the chapter's name", false}, Field::ChapterName, 0,
     "only files of --split-chapters have one"},
    {{"artist", "the artist tag", false}, Field::Artist, 0, "give --artist"},
    {{"album", "the album tag", false}, Field::Album, 0, "give --album"},
    {{"album_artist", "the album artist tag", false}, Field::AlbumArtist, 0, "give --album-artist"},
    {{"date", "the date tag", false}, Field::Date, 0, "give --date"},
    {{"genre", "the genre tag", false}, Field::Genre, 0, "give --genre"},
    // Earlier spellings.
    {{"title_number", "the DVD title number (earlier spelling of {title})", true}, Field::TitleNumber, 0,
     "no title is chosen"},
    {{"track", "the chapter's number (earlier spelling of {chapter})", true}, Field::Chapter, 0,
     "only files of --split-chapters have one"},
    {{"tracks", "the title's chapter count (earlier spelling of {chapters})", true}, Field::Chapters, 0,
     "no title is chosen"},
    {{"language", "the stream's language code (earlier spelling of {lang})", false}, Field::Lang, 0, ""},
};

// The match is exact and case-sensitive, so {Title} is unknown. The pointer leads into the static
// table and stays valid.
const Row* FindRow(const std::string& name) {
    for (const Row& row : kRows)
        if (name == row.shown.name) return &row;
    return nullptr;
}

// 0 becomes an empty string, not "0", so that ExpandNameFields refuses an unset number just as it
// does an empty text.
std::string Number(uint32_t value) { return value == 0 ? std::string() : std::to_string(value); }

// A code with anything but ASCII letters in it, such as "e1", reads as "und"; length is not
// checked and case is kept.
std::string Language(const std::string& code) {
    if (code.empty()) return "und";
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "und";
    return code;
}

std::string ValueOf(Field field, const NameValues& v) {
    switch (field) {
        case Field::Disc: return v.disc;
        case Field::DiscId: return v.discId;
        case Field::Title:
        case Field::TitleNumber: return Number(v.title);
        case Field::Audio: return Number(v.audio);
        case Field::Lang: return Language(v.language);
        case Field::Codec: return v.codec;
        case Field::Chapter: return Number(v.chapter);
        case Field::Chapters: return Number(v.chapters);
        case Field::ChapterName: return v.chapterName;
        case Field::Artist: return v.artist;
        case Field::Album: return v.album;
        case Field::AlbumArtist: return v.albumArtist;
        case Field::Date: return v.date;
        case Field::Genre: return v.genre;
    }
    return {};
}

std::string KnownFields() {
    std::string known;
    for (const Row& row : kRows) known += (known.empty() ? "{" : " {") + std::string(row.shown.name) + "}";
    return known;
}

// One "{...}" of a pattern.
struct Use {
    const Row* row = nullptr;
    // Tells a width of 0 from none: {title:0} turns the default padding off, while {title} gets
    // two digits.
    bool hasWidth = false;
    bool zeros = false;
    unsigned width = 0;
};

// Walks pattern, handing literal text and fields to the callbacks; false
// with *error at the first fault.
template <typename Literal, typename OnField>
bool Walk(const std::string& pattern, const std::string& option, std::string* error, Literal literal,
          OnField onField) {
    size_t at = 0;
    while (at < pattern.size()) {
        const size_t open = pattern.find_first_of("{}", at);
        if (open == std::string::npos) {
            literal(pattern.substr(at));
            break;
        }
        // Runs with empty text too, as between the fields of "{disc}{title}", and before a later
        // fault is found, so callbacks may already have run when Walk returns false.
        literal(pattern.substr(at, open - at));
        if (pattern[open] == '}') {
            *error = "a '}' without its '{' in " + option + " '" + pattern + "'";
            return false;
        }
        // Looks for either brace, so that in "{disc{title}" the second '{' ends the search and the
        // first field counts as unclosed.
        const size_t close = pattern.find_first_of("{}", open + 1);
        if (close == std::string::npos || pattern[close] != '}') {
            *error = "a '{' without its '}' in " + option + " '" + pattern + "'";
            return false;
        }
        const std::string inside = pattern.substr(open + 1, close - open - 1);
        const size_t colon = inside.find(':');
        Use use;
        // Without a colon, colon is npos and substr takes the whole text as the name.
        use.row = FindRow(inside.substr(0, colon));
        if (!use.row) {
            *error = option + " knows no field {" + inside.substr(0, colon) + "} (fields: " + KnownFields() + ")";
            return false;
        }
        if (colon != std::string::npos) {
            const std::string spec = inside.substr(colon + 1);
            // Two digits at most keep the width at 99 or below, and the digit test keeps
            // std::stoul from throwing; {chapter:} fails as an empty width.
            if (!use.row->shown.number || spec.empty() || spec.size() > 2 ||
                spec.find_first_not_of("0123456789") != std::string::npos) {
                *error = option + " takes a width for number fields only, such as {chapter:02}, not {" + inside + "}";
                return false;
            }
            use.hasWidth = true;
            use.zeros = spec[0] == '0';
            use.width = static_cast<unsigned>(std::stoul(spec));
        }
        // A callback that returns false must have set *error itself; Walk adds no message of its
        // own.
        if (!onField(use)) return false;
        at = close + 1;
    }
    return true;
}

}  // namespace

const std::vector<NameField>& NameFields() {
    static const std::vector<NameField> fields = [] {
        std::vector<NameField> list;
        for (const Row& row : kRows) list.push_back(row.shown);
        return list;
    }();
    return fields;
}

bool CheckNamePattern(const std::string& pattern, const std::string& option, bool perChapterFiles,
                      std::string* error) {
    bool apart = false;
    const bool formed = Walk(
        pattern, option, error, [](const std::string&) {},
        [&](const Use& use) {
            // The test is on Field, not on the name, so {track} counts as {chapter}. One such
            // field anywhere in the pattern is enough.
            apart = apart || use.row->field == Field::Chapter || use.row->field == Field::ChapterName;
            return true;
        });
    if (!formed) return false;
    if (perChapterFiles && !apart) {
        *error = option + " '" + pattern +
                 "' gives every chapter's file the same name: put {chapter} or {chapter_name} into it "
                 "({title} is the DVD title number)";
        return false;
    }
    return true;
}

bool ExpandNameFields(const std::string& pattern, const std::string& option, const NameValues& values,
                      std::string* path, std::string* error) {
    // Collected here and copied to *path only at the end, so a refusal halfway leaves the caller's
    // path as it was.
    std::string out;
    const bool expanded = Walk(
        pattern, option, error, [&](const std::string& text) { out += text; },
        [&](const Use& use) {
            std::string value = ValueOf(use.row->field, values);
            if (value.empty()) {
                *error = option + " uses {" + std::string(use.row->shown.name) + "}, which has no value here: " +
                         use.row->missing;
                return false;
            }
            const unsigned width = use.hasWidth ? use.width : use.row->defaultWidth;
            // Padding never shortens: chapter 7 becomes "007" under {chapter:03} and two spaces
            // and "7" under {chapter:3}, while 112 under {chapter:02} stays "112". The default
            // width pads with zeros, so title 3 under {title} gives "03".
            if (value.size() < width) value.insert(0, width - value.size(), use.hasWidth && !use.zeros ? ' ' : '0');
            // Applied to the value alone, so a "/" in an album tag is replaced while one in the
            // pattern still separates folders.
            const std::string safe = platform::SafePathComponent(value);
            // Without the "_", a value reduced to nothing would silently drop out of the name.
            out += safe.empty() ? "_" : safe;
            return true;
        });
    if (!expanded) return false;
    *path = out;
    return true;
}

}  // namespace workflow
