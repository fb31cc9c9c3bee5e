/*
 * Picks a disc's name from a chain of sources and respells it for people and for paths.
 * ReadVolumeLabel asks the open reader first, then the system's drive label, and for a folder
 * source ends with the folder's own name. A candidate wins only if text is left after its padding
 * is trimmed, so a blank label passes the turn to the next source. The spelling functions work on
 * plain text and need no disc.
 */
#include "disc/volume_label.h"

#include <cstring>
#include <filesystem>

#include "platform/path_component.h"
#include "platform/platform.h"

namespace {

// Room for the longest identifier either reader fills (UDF: 32 bytes, ISO
// 9660: 32) and the NUL libdvdread adds.
constexpr unsigned kLabelBufferBytes = 64;

// A Latin-1 byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives
// 0xC3 0xA9. The loop variable must stay unsigned, or such bytes could compare as negative and
// pass for ASCII.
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

// The text is judged as a whole: one invalid sequence makes every byte read as Latin-1.
std::string AsUtf8(const std::string& bytes) { return platform::IsUtf8Text(bytes) ? bytes : Latin1ToUtf8(bytes); }

// "/media/DISC/" gives "DISC". A lone "/" keeps its one character in the first loop and then gives
// an empty name.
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
    // Normalising "/a/b/.." leaves "/a/", hence the loop below that drops the ending separator.
    std::string resolved = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) return path;
    while (resolved.size() > 1 && platform::IsPathSeparator(resolved.back())) resolved.pop_back();
    return resolved;
}

// The result keeps its ending separator: "/media/DISC/VIDEO_TS" gives "/media/DISC/". A bare name
// gives an empty string, which DiscFolder turns into the working folder.
std::string ParentOf(std::string path) {
    while (path.size() > 1 && platform::IsPathSeparator(path.back())) path.pop_back();
    size_t cut = path.size();
    while (cut > 0 && !platform::IsPathSeparator(path[cut - 1])) --cut;
    return path.substr(0, cut);
}

// The folder that holds the disc's VIDEO_TS folder.
std::string DiscFolder(const std::string& root) {
    const std::string leaf = LastComponent(root);
    const std::string start = leaf.empty() || leaf == "." || leaf == ".." ? Resolved(root) : root;
    std::string folder = ParentOf(VideoTsFolderOf(start, DiscKind::Folder));
    if (folder.empty()) folder = Resolved(".");
    return folder;
}

std::string FolderName(const std::string& folder) {
    std::string name = LastComponent(folder);
    // A folder such as "../" still ends in a dot component, so it needs resolving before it has a
    // name.
    if (name == "." || name == "..") name = LastComponent(Resolved(folder));
    if (name == "." || name == ".." || (!name.empty() && platform::IsPathSeparator(name.back()))) return {};
    return name;
}

}  // namespace

namespace {

// The UDF volume identifier, else the ISO 9660 one.
VolumeLabel DiscOwnLabel(dvd_reader_t* reader) {
    VolumeLabel label;
    char text[kLabelBufferBytes] = {};
    unsigned char set[kLabelBufferBytes] = {};
    // The zeroed buffer and the size one short keep a NUL at the end. The set identifier is
    // fetched but not used.
    if (DVDUDFVolumeInfo(reader, text, sizeof text - 1, set, sizeof set) == 0) {
        label.raw = AsUtf8(Trimmed(std::string(text, strnlen(text, sizeof text))));
        // An identifier made only of padding counts as missing, and the ISO 9660 one is tried.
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

}  // namespace

VolumeLabel ReadVolumeLabel(dvd_reader_t* reader, DiscKind kind, const std::string& root) {
    VolumeLabel label;
    if (kind != DiscKind::Folder && reader) {
        label = DiscOwnLabel(reader);
        if (label.source != LabelSource::None) return label;
    }
    // A disc folder at the root of a drive is the drive's disc.
    const std::string folder = kind == DiscKind::Folder ? DiscFolder(root) : root;
    label.raw = Trimmed(platform::DriveVolumeLabel(folder));
    if (!label.raw.empty()) {
        label.source = LabelSource::DriveLabel;
        return label;
    }
    if (kind == DiscKind::Folder) {
        label.raw = AsUtf8(FolderName(folder));
        if (!label.raw.empty()) label.source = LabelSource::FolderName;
    }
    return label;
}

std::string ReadableLabel(const std::string& raw) {
    std::string spaced;
    for (unsigned char c : raw) {
        // Control bytes vanish without leaving a space, so a tab between A and B gives "AB". UTF-8
        // bytes from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7F) continue;
        const char shown = c == '_' ? ' ' : static_cast<char>(c);
        // Drops leading spaces as well as repeats: "__A__B" becomes "A B".
        if (shown == ' ' && (spaced.empty() || spaced.back() == ' ')) continue;
        spaced.push_back(shown);
    }
    while (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
    bool upper = false, lower = false;
    for (unsigned char c : spaced) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
    }
    // Only ASCII letters count here. "McCoy" and "2001" both keep their spelling.
    if (!upper || lower) return spaced;
    // A digit or an apostrophe does not start a word: "DISC-2B" becomes "Disc-2b" and "DON'T"
    // becomes "Don't".
    bool wordStart = true;
    for (char& c : spaced) {
        if (c >= 'A' && c <= 'Z' && !wordStart) c = static_cast<char>(c - 'A' + 'a');
        wordStart = c == ' ' || c == '-' || c == '(' || c == '.';
    }
    return spaced;
}

std::string PathSafeLabel(const std::string& text) { return platform::SafePathComponent(text); }
