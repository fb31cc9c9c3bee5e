// The --chapter-names file: one line per chapter, the chapters' titles.
#pragma once

#include <string>
#include <vector>

namespace workflow {

// Reads path as UTF-8 text, line n naming chapter n (an empty line leaves
// that chapter its default name). A UTF-8 byte order mark at the start is
// dropped, "\r\n" line ends are taken as "\n", tabs become spaces, and NUL
// and the other control characters (C0, DEL, C1) are dropped, so no line
// can break a cue sheet, a tag or a file name; spaces at either end are
// trimmed. False with *error set, and *names empty, when path is not a
// regular file (a folder, a device, a pipe: refused before it is opened,
// so that reading cannot block), cannot be read, is larger than 1 MiB, or
// holds a line that is not UTF-8 ("line 3 of FILE is not UTF-8 text").
//
//   std::vector<std::string> names;
//   std::string error;
//   if (!workflow::ReadChapterNames(file, &names, &error)) return BadArgument(error);
bool ReadChapterNames(const std::string& path, std::vector<std::string>* names, std::string* error);

}  // namespace workflow
