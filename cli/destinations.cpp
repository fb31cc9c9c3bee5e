#include "destinations.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

std::string SafeLanguage(const std::string& language) {
    if (language.empty()) return "und";
    for (char c : language)
        if (!std::isalpha(static_cast<unsigned char>(c))) return "und";
    return language;
}

}  // namespace

bool HasPlaceholder(const std::string& pattern) {
    for (const char* placeholder : {"{title}", "{audio}", "{lang}"})
        if (pattern.find(placeholder) != std::string::npos) return true;
    return false;
}

std::string ExpandPattern(const std::string& pattern, uint32_t title, uint32_t audio, const std::string& language) {
    char number[16];
    std::snprintf(number, sizeof number, "%02u", title);
    std::string name = pattern;
    ReplaceAll(&name, "{title}", number);
    ReplaceAll(&name, "{audio}", std::to_string(audio));
    ReplaceAll(&name, "{lang}", SafeLanguage(language));
    return name;
}

std::string WithPerStreamSuffix(const std::string& pattern) {
    const fs::path path(pattern);
    fs::path name = path;
    // Only the last dot counts: a.b.flac has the stem a.b.
    name.replace_filename(path.stem().string() + kPerStreamSuffix + path.extension().string());
    return name.string();
}

std::string ChapterFileName(const std::string& destination, uint32_t chapter) {
    char number[16];
    // Two digits at least: 7 gives -07, 120 gives -120.
    std::snprintf(number, sizeof number, "-%02u", chapter);
    const fs::path path(destination);
    fs::path name = path;
    name.replace_filename(path.stem().string() + number + path.extension().string());
    return name.string();
}

bool IsReadableFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    // Opening it tests the read permission, which the file type does not tell.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace cli
