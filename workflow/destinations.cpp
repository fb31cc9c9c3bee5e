#include "workflow/destinations.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace workflow {

namespace fs = std::filesystem;

std::string WithPerStreamSuffix(const std::string& pattern) {
    const fs::path path(pattern);
    fs::path name = path;
    name.replace_filename(path.stem().string() + kPerStreamSuffix + path.extension().string());
    return name.string();
}

std::string ChapterFileName(const std::string& destination, uint32_t chapter) {
    char number[16];
    std::snprintf(number, sizeof number, "-%02u", chapter);
    const fs::path path(destination);
    fs::path name = path;
    name.replace_filename(path.stem().string() + number + path.extension().string());
    return name.string();
}

// Through the platform's calls: on Windows the C runtime's would read a
// UTF-8 name in another code page.
bool IsReadableFile(const std::string& path) { return platform::CanOpenForReading(path.c_str()); }

}  // namespace workflow
