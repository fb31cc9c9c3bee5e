// std::filesystem paths of the narrow paths the library and the command are
// given. On Windows libstdc++ reads a narrow string through the C runtime's
// "C" locale, byte by byte, so a name in the ANSI code page (UTF-8 in the
// command, by its manifest) outside ASCII names another file; this reads it
// in the ANSI code page, as the ...A calls do.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

std::filesystem::path FilesystemPath(const std::string& path);

}  // namespace platform
