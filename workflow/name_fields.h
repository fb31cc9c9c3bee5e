// The name fields of -o and --name: one table, one expander.
//
// ---- Name fields (for the docs and the man page) -------------------------
// -o PATTERN and --name TEMPLATE take the same fields. A field is written
// {name}; a number field also takes a width, {name:0N} (zero-padded) or
// {name:N} (space-padded), such as {chapter:02}. Text outside braces is
// kept as it is, "/" included, so a pattern may name folders:
// -o '{artist}/{album}/{disc}-t{title}.flac'.
//
//   field           value                                          fills it
//   {disc}          the disc's name: its volume label made         the disc
//                   readable, or the disc folder's name
//   {disc_id}       the disc's fingerprint: 8 hex digits of the    the disc
//                   MD5 of its IFO files, so that two discs with
//                   one label stay apart
//   {title}         the DVD title number, two digits by default    the title
//                   ({title:1} for none)
//   {audio}         the audio stream's number (1, 2, ...)          the stream
//   {lang}          the stream's language code ("eng"; "und"       the stream
//                   when the disc names none)
//   {codec}         the stream's codec (ac3, dts, mpeg, lpcm)      the stream
//   {chapter}       the chapter's number: files of                 the chapter
//                   --split-chapters only
//   {chapters}      how many chapters the title has                the title
//   {chapter_name}  the chapter's name (--chapter-names, else      the chapter
//                   "Chapter N"): files of --split-chapters only
//   {artist}        the artist tag                                 --artist
//   {album}         the album tag (default: the disc's name)       --album
//   {album_artist}  the album artist tag                           --album-artist
//   {date}          the date tag                                   --date
//   {genre}         the genre tag                                  --genre
//
// Earlier spellings that still work: {title_number} (= {title}, without
// the default width), {track} (= {chapter}), {tracks} (= {chapters}),
// {language} (= {lang}). {title} used to be the chapter's name in --name;
// it is the title number in both now, and the chapter's name is
// {chapter_name}.
//
// Each value is made safe for one path component before it is put in: "/",
// "\", the characters Windows refuses, NUL and control characters become
// "_", as do trailing dots and spaces; a value "." or ".." becomes "_", a
// Windows device name (CON, NUL, COM1, ...) gets a "_" appended. So a value
// from a disc or a tag never adds a folder level, leaves the destination
// folder or names a device. An unknown field, a field without a value for the
// file (an empty tag, {chapter} outside --split-chapters) or a broken
// brace is refused with a message that says why.
// --------------------------------------------------------------------------
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace workflow {

// What the fields of one file stand for. A 0 number or an empty text means
// "not known for this file": using its field is refused.
struct NameValues {
    std::string disc;         // the readable label (the caller's fallback when none)
    std::string discId;       // the fingerprint's first 8 hex digits
    uint32_t title = 0;       // DVD title number
    uint32_t audio = 0;       // 1-based audio stream number
    std::string language;     // ISO 639 code; empty reads as "und"
    std::string codec;
    uint32_t chapter = 0;     // set for a file of one chapter only
    uint32_t chapters = 0;    // the title's chapter count
    std::string chapterName;  // set for a file of one chapter only
    std::string artist, album, albumArtist, date, genre;
};

// One row of the table above.
struct NameField {
    const char* name;     // without braces
    const char* meaning;  // for --help texts and messages
    bool number;          // takes a width
};
// The fields in the table's order, earlier spellings last.
const std::vector<NameField>& NameFields();

// Checks pattern before anything is ripped: every brace closed, every field
// known, widths well formed; with perChapterFiles (a --split-chapters
// template), that it names each chapter's file apart ({chapter},
// {chapter_name} or {track}). option names the option in messages ("-o",
// "--name"). False with *error set otherwise.
bool CheckNamePattern(const std::string& pattern, const std::string& option, bool perChapterFiles,
                      std::string* error);

// pattern with every field replaced by its path-safe value for one file:
//   cli::NameValues values;
//   values.disc = readableLabel; values.title = 3; values.audio = 1; ...
//   std::string path, error;
//   if (!workflow::ExpandNameFields("{disc}/t{title}-a{audio}-{lang}.flac", "-o", values, &path, &error)) ...
// False with *error set when CheckNamePattern fails or a field used has no
// value for this file.
bool ExpandNameFields(const std::string& pattern, const std::string& option, const NameValues& values,
                      std::string* path, std::string* error);

}  // namespace workflow
