// The extended M3U playlist beside a split rip's files.
#pragma once

#include <string>
#include <vector>

#include "workflow/side_files.h"

namespace workflow {

struct PlaylistEntry {
    std::string file;      // the file's path, as the rip wrote it
    double seconds = -1;   // its playing time; below 0: unknown
    std::string title;     // what a player shows, such as "Artist - Title"
};

// The playlist's text for a playlist file at playlistPath:
//   #EXTM3U
//   #EXTINF:<whole seconds, rounded; -1 when unknown>,<title>
//   <file, relative to the playlist's folder>
// with "\n" line ends, UTF-8 as given. Line breaks and other control
// characters in a title become spaces, so that a title stays one line.
// False with *error set when a file's name holds a line break (it could not
// be written as one line) or is empty.
bool PlaylistText(const std::string& playlistPath, const std::vector<PlaylistEntry>& entries, std::string* text,
                  std::string* error);

// Writes PlaylistText as playlistPath through WriteSideFile: over the file
// replaceable describes (null: none), else at the next free name; *written
// is the name used, *replaced says which. The entries are made relative to
// the name asked for, which is in the same folder as the one used. False
// with *error set when the text cannot be made or the file cannot be
// written.
bool WritePlaylist(const std::string& playlistPath, const std::vector<PlaylistEntry>& entries,
                   const FileStamp* replaceable, std::string* written, bool* replaced, std::string* error);

}  // namespace workflow
