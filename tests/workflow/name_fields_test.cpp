// The one field table of -o and --name: values, widths, earlier spellings,
// refusals, and values from discs and tags that try to leave the folder.
#include <gtest/gtest.h>

#include <set>

#include "workflow/name_fields.h"

namespace {

// The title, audio and chapter numbers are single digits, so padding shows in the expanded text.
// Tests take this as a base and blank or replace members to see the effect of one value.
workflow::NameValues ChapterFile() {
    workflow::NameValues v;
    v.disc = "The Long Night";
    v.title = 3;
    v.audio = 2;
    v.language = "eng";
    v.codec = "ac3";
    v.chapter = 7;
    v.chapters = 12;
    v.chapterName = "Intro";
    v.artist = "The Band";
    v.album = "Live";
    v.albumArtist = "Various";
    v.date = "1999";
    v.genre = "Rock";
    return v;
}

// Folds both outcomes into one string, so a case table can compare a path or a refusal alike: a
// refused pattern comes back as "ERROR: " and the reason. The option is passed along because the
// messages name it, as in "-o knows no field {nope}".
std::string Expanded(const std::string& pattern, const workflow::NameValues& values, const std::string& option = "-o") {
    std::string path, error;
    if (!workflow::ExpandNameFields(pattern, option, values, &path, &error)) return "ERROR: " + error;
    return path;
}

}  // namespace

TEST(NameFields, EveryFieldAndWidth) {
    // A bare {title} pads to two digits, giving 03, while {title_number} gives a plain 3. A width
    // starting with 0 pads with zeros and one without pads with spaces: for title 3, {title:3} is
    // two spaces and a 3, {title:03} is 003.
    const std::pair<const char*, const char*> cases[] = {
        {"{disc}/t{title}-a{audio}-{lang}.flac", "The Long Night/t03-a2-eng.flac"},
        {"{title:1} {title:3} {title:03} {title_number}", "3   3 003 3"},
        {"{chapter:02} - {chapter_name}", "07 - Intro"},
        {"{track:02}-{tracks} {chapter}/{chapters}", "07-12 7/12"},
        {"{artist}/{album}/{album_artist} {date} {genre}", "The Band/Live/Various 1999 Rock"},
        {"{codec}-{language}-{lang}", "ac3-eng-eng"},
        {"plain.flac", "plain.flac"},
    };
    for (const auto& [pattern, expected] : cases) EXPECT_EQ(Expanded(pattern, ChapterFile()), expected) << pattern;

    // A language code is not cleaned the way names are: an empty one and one with a slash both
    // become "und", so "e/" does not turn into "e_".
    workflow::NameValues noLanguage = ChapterFile();
    noLanguage.language = "";
    EXPECT_EQ(Expanded("{lang}", noLanguage), "und");
    noLanguage.language = "e/";
    EXPECT_EQ(Expanded("{lang}", noLanguage), "und");
}

TEST(NameFields, ValuesCannotLeaveTheFolder) {
    // Separators, control characters and wildcards each become one underscore, while "." and ".."
    // are replaced whole. Device names gain a trailing underscore in either case of letters, even
    // with an extension. The NUL case gives its length, 8, because a plain literal would end at
    // the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"..", "_"},
        {"CON", "CON_"},
        {"lpt1.txt", "lpt1.txt_"},
        {".", "_"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"AC/DC", "AC_DC"},
        {"a\\b", "a_b"},
        {std::string("nul\0here", 8), "nul_here"},
        {"line\nbreak", "line_break"},
        {"What?*", "What__"},
    };
    // The slashes of the pattern must survive while those inside values must not, so "AC/DC" in
    // all three fields still gives exactly two folders and a file: AC_DC/AC_DC/AC_DC.flac.
    for (const auto& [artist, safe] : cases) {
        workflow::NameValues v = ChapterFile();
        v.artist = artist;
        v.disc = artist;
        v.chapterName = artist;
        EXPECT_EQ(Expanded("{artist}/{disc}/{chapter_name}.flac", v), safe + "/" + safe + "/" + safe + ".flac")
            << artist;
    }
}

TEST(NameFields, RefusalsSayWhy) {
    // Chapter 0 and empty text stand for "no value", and a pattern asking for them is refused
    // rather than expanded to nothing.
    workflow::NameValues single = ChapterFile();
    single.chapter = 0;
    single.chapterName = "";
    single.artist = "";
    struct Case {
        const char* pattern;
        const char* says;
    };
    const Case cases[] = {
        {"{nope}", "-o knows no field {nope}"},
        {"{title", "a '{' without its '}'"},
        {"title}", "a '}' without its '{'"},
        {"{ti{tle}", "a '{' without its '}'"},
        {"{disc:02}", "width for number fields only"},
        {"{title:x}", "width for number fields only"},
        {"{title:123}", "width for number fields only"},
        {"{chapter}", "{chapter}, which has no value here: only files of --split-chapters"},
        {"{chapter_name}", "only files of --split-chapters"},
        {"{artist}", "give --artist"},
    };
    for (const Case& c : cases) {
        // The prefix is checked apart from the reason, since a successful expansion could
        // otherwise pass by containing the expected words.
        const std::string result = Expanded(c.pattern, single);
        EXPECT_NE(result.find("ERROR: "), std::string::npos) << c.pattern;
        EXPECT_NE(result.find(c.says), std::string::npos) << c.pattern << ": " << result;
    }
}

TEST(NameFields, ChapterTemplatesMustNameEachFileApart) {
    std::string error;
    // The third argument asks for a field that differs from chapter to chapter. Either {track} or
    // {chapter} satisfies it; {title} passes only where it is false, as in the -o check below.
    EXPECT_TRUE(workflow::CheckNamePattern("{track:02} {chapter_name}", "--name", true, &error)) << error;
    EXPECT_TRUE(workflow::CheckNamePattern("{chapter}", "--name", true, &error)) << error;
    // The old --name spelling of the chapter's name now reads as the title
    // number: refused loudly rather than giving every file one name.
    EXPECT_FALSE(workflow::CheckNamePattern("{title}", "--name", true, &error));
    EXPECT_NE(error.find("{chapter_name}"), std::string::npos) << error;
    EXPECT_TRUE(workflow::CheckNamePattern("t{title}-a{audio}.flac", "-o", false, &error)) << error;
    // An unknown field is refused even when no chapter field is demanded.
    EXPECT_FALSE(workflow::CheckNamePattern("{bogus}", "--name", false, &error));
    EXPECT_NE(error.find("--name knows no field {bogus}"), std::string::npos) << error;
}

TEST(NameFields, TheTableHasEachNameOnce) {
    std::set<std::string> names;
    // The insert reports false for a name already in the set, which is how a duplicate row is
    // caught.
    for (const workflow::NameField& field : workflow::NameFields()) EXPECT_TRUE(names.insert(field.name).second) << field.name;
    for (const char* needed : {"disc", "title", "chapter", "chapter_name", "artist", "album", "album_artist", "date",
                               "genre", "title_number", "track", "audio", "lang"})
        EXPECT_EQ(names.count(needed), 1u) << needed;
}
