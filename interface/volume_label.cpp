/*
 * Finds a disc's name and turns it into text for people and for file names. A folder source is
 * named after the folder that holds its video files; other sources are asked for their UDF
 * identifier first and their ISO 9660 one if that gives nothing. Whatever bytes come back are
 * brought to UTF-8 before they are stored as the raw label. The two formatting functions take
 * plain strings and keep no state, so either can be applied to a raw label or to other text.
 */
#include "interface/volume_label.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace {

// Room for the longest identifier either reader fills (UDF: 32 bytes, ISO
// 9660: 32) and the NUL libdvdread adds.
constexpr unsigned kLabelBufferBytes = 64;
// Counted in bytes, not characters. The limit applies while the name is being built, before the
// underscore that a device name gets.
constexpr size_t kMaxComponentBytes = 200;

// Length of the UTF-8 sequence at text[at], 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length;
    if (lead < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
    // overlong forms, ED would allow surrogates, and F4 would pass U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

bool IsUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8Length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Each Latin-1 byte equals its code point, so a high byte becomes exactly two: E9 gives C3 (C0 |
// 3) and A9 (80 | 29).
std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Identifiers are padded with spaces (ISO 9660) or NULs.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ') ++begin;
    return text.substr(begin);
}

// The choice is made for the whole string: one malformed sequence makes every byte count as
// Latin-1, while Latin-1 text that happens to form valid UTF-8 stays as it is.
std::string AsUtf8(const std::string& bytes) { return IsUtf8(bytes) ? bytes : Latin1ToUtf8(bytes); }

// "a/b/" gives "b"; a lone separator gives an empty string.
std::string LastComponent(std::string path) {
    while (path.size() > 1 && platform::IsPathSeparator(path.back())) path.pop_back();
    size_t begin = path.size();
    while (begin > 0 && !platform::IsPathSeparator(path[begin - 1])) --begin;
    return path.substr(begin);
}

// A relative "." or ".." says nothing by itself: such paths are resolved
// against the working folder first.
std::string Resolved(const std::string& path) {
    std::error_code error;
    std::string resolved = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) return path;
    while (resolved.size() > 1 && platform::IsPathSeparator(resolved.back())) resolved.pop_back();
    return resolved;
}

// Keeps the separator at the end, so "/a/b" gives "/a/", and a single component such as "b" gives
// an empty string.
std::string ParentOf(std::string path) {
    while (path.size() > 1 && platform::IsPathSeparator(path.back())) path.pop_back();
    size_t cut = path.size();
    while (cut > 0 && !platform::IsPathSeparator(path[cut - 1])) --cut;
    return path.substr(0, cut);
}

std::string FolderName(const std::string& root) {
    const std::string leaf = LastComponent(root);
    const std::string start = leaf.empty() || leaf == "." || leaf == ".." ? Resolved(root) : root;
    std::string folder = ParentOf(VideoTsFolderOf(start, DiscKind::Folder));
    // A relative path of one component has no parent in its text; its parent is the working
    // folder.
    if (folder.empty()) folder = Resolved(".");
    std::string name = LastComponent(folder);
    if (name == "." || name == "..") name = LastComponent(Resolved(folder));
    if (name == "." || name == ".." || (!name.empty() && platform::IsPathSeparator(name.back()))) return {};
    return name;
}

// Compares only what precedes the first dot, without trailing spaces and in any case: "con.txt"
// matches, "COM10" does not because its stem has five characters.
bool IsWindowsDeviceName(const std::string& text) {
    std::string stem = text.substr(0, text.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

VolumeLabel ReadVolumeLabel(dvd_reader_t* reader, DiscKind kind, const std::string& root) {
    VolumeLabel label;
    if (kind == DiscKind::Folder) {
        label.raw = AsUtf8(FolderName(root));
        if (!label.raw.empty()) label.source = LabelSource::FolderName;
        return label;
    }
    if (!reader) return label;
    char text[kLabelBufferBytes] = {};
    unsigned char set[kLabelBufferBytes] = {};
    // The size passed is one short, so the zeroed last byte still ends the text if the reader
    // fills all it was given.
    if (DVDUDFVolumeInfo(reader, text, sizeof text - 1, set, sizeof set) == 0) {
        label.raw = AsUtf8(Trimmed(std::string(text, strnlen(text, sizeof text))));
        // An identifier that is only padding trims to nothing and falls through to the ISO 9660
        // one.
        if (!label.raw.empty()) {
            label.source = LabelSource::Udf;
            return label;
        }
    }
    char iso[kLabelBufferBytes] = {};
    if (DVDISOVolumeInfo(reader, iso, sizeof iso - 1, set, sizeof set) == 0) {
        label.raw = AsUtf8(Trimmed(std::string(iso, strnlen(iso, sizeof iso))));
        if (!label.raw.empty()) label.source = LabelSource::Iso9660;
    }
    return label;
}

std::string ReadableLabel(const std::string& raw) {
    std::string spaced;
    for (unsigned char c : raw) {
        if (c < 0x20 || c == 0x7F) continue;
        const char shown = c == '_' ? ' ' : static_cast<char>(c);
        if (shown == ' ' && (spaced.empty() || spaced.back() == ' ')) continue;
        spaced.push_back(shown);
    }
    while (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
    bool upper = false, lower = false;
    for (unsigned char c : spaced) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
    }
    // Mixed or lower case is taken as deliberate and kept. Only ASCII letters are considered, here
    // and in the loop below.
    if (!upper || lower) return spaced;
    bool wordStart = true;
    for (char& c : spaced) {
        if (c >= 'A' && c <= 'Z' && !wordStart) c = static_cast<char>(c - 'A' + 'a');
        // A digit does not start a word, so "DISC_2ND" ends as "Disc 2nd".
        wordStart = c == ' ' || c == '-' || c == '(' || c == '.';
    }
    return spaced;
}

std::string PathSafeLabel(const std::string& text) {
    std::string name;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8Length(text, at);
        if (length == 0) {  // a stray byte is no character of any name
            name.push_back('_');
            ++at;
            continue;
        }
        // Stops before a character that would not fit, so a multi-byte sequence is never cut in
        // half.
        if (name.size() + length > kMaxComponentBytes) break;
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const bool refused = length == 1 && (c < 0x20 || c == 0x7F || std::string("/\\:*?\"<>|").find(
                                                                            static_cast<char>(c)) != std::string::npos);
        if (refused) name.push_back('_');
        else name.append(text, at, length);
        at += length;
    }
    if (name.empty() || name == "." || name == "..") return {};
    // Windows drops dots and spaces at the end of a name, so each becomes an underscore. Doing
    // this before the device check turns "CON." into "CON_", which no longer matches and gets no
    // second underscore.
    for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) name[i - 1] = '_';
    if (IsWindowsDeviceName(name)) name.push_back('_');
    return name;
}
