/*
 * Turns entries into an extended M3U text and hands it to WriteSideFile. The whole text is built
 * in memory first, so a refused entry ends the call before that write starts. Titles are altered
 * to fit their line; file names are not.
 */
#include "workflow/playlist.h"

#include <cmath>
#include <filesystem>

namespace workflow {

namespace fs = std::filesystem;

namespace {

std::string OneLine(const std::string& text) {
    std::string line;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and turn into spaces.
    for (unsigned char c : text) line.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
    return line;
}

// Players read an entry relative to the playlist's own folder; a file
// elsewhere (another drive) keeps its full path.
std::string RelativeName(const std::string& file, const fs::path& folder) {
    std::error_code error;
    const fs::path path = fs::absolute(file, error).lexically_normal();
    const fs::path base = fs::absolute(folder, error).lexically_normal();
    fs::path relative = error ? fs::path(file) : path.lexically_relative(base);
    // The relative path is empty when the roots differ, as with C: and D:.
    if (relative.empty()) relative = path;
    return relative.make_preferred().string();
}

}  // namespace

bool PlaylistText(const std::string& playlistPath, const std::vector<PlaylistEntry>& entries, std::string* text,
                  std::string* error) {
    fs::path folder = fs::path(playlistPath).parent_path();
    // A bare "a.m3u" has no parent path and lies in the current folder.
    if (folder.empty()) folder = ".";
    std::string out = "#EXTM3U\n";
    for (const PlaylistEntry& entry : entries) {
        // Replacing a line break here would name another file, so the entry is refused.
        if (entry.file.empty() || entry.file.find_first_of("\r\n") != std::string::npos) {
            *error = "a file name the playlist cannot hold as one line: '" + OneLine(entry.file) + "'";
            return false;
        }
        // A negative, NaN or infinite length becomes -1, before llround sees it; 59.6 gives 60.
        const long long seconds = entry.seconds < 0 || !std::isfinite(entry.seconds)
                                      ? -1
                                      : static_cast<long long>(std::llround(entry.seconds));
        out += "#EXTINF:" + std::to_string(seconds) + "," + OneLine(entry.title) + "\n";
        out += RelativeName(entry.file, folder) + "\n";
    }
    *text = out;
    return true;
}

bool WritePlaylist(const std::string& playlistPath, const std::vector<PlaylistEntry>& entries,
                   const FileStamp* replaceable, std::string* written, bool* replaced, std::string* error) {
    std::string text;
    if (!PlaylistText(playlistPath, entries, &text, error)) return false;
    return WriteSideFile(playlistPath, text, replaceable, written, replaced, error);
}

}  // namespace workflow
