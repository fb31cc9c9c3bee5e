#include "workflow/destinations.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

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

bool IsReadableFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace workflow
