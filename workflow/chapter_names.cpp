/*
 * Turns a text file of titles into a list with one entry per line. ReadChapterNames first turns a
 * path away by its type and size, then loads the whole file, splits it at newlines and passes each
 * line through CleanLine. The lines collect in a local vector that reaches the caller only after
 * the last one has passed, so a bad line leaves no partial list behind.
 */
#include "workflow/chapter_names.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "path_component.h"

namespace workflow {

namespace {

// Compared with the size on disk before the read, so a path to a huge file is refused without
// loading it; exactly 1 MiB still passes.
constexpr std::uintmax_t kMostBytes = 1u << 20;

// The line cleaned for use as a title; false when it is not UTF-8.
bool CleanLine(const std::string& line, std::string* clean) {
    std::string out;
    for (size_t at = 0; at < line.size();) {
        const size_t length = platform::Utf8SequenceLength(line, at);
        if (length == 0) return false;
        const unsigned char lead = static_cast<unsigned char>(line[at]);
        // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
        const bool control = length == 1 ? lead < 0x20 || lead == 0x7F
                                          : length == 2 && lead == 0xC2 &&
                                                static_cast<unsigned char>(line[at + 1]) <= 0x9F;
        // A tab is below 0x20 and so counts as a control too; testing it first is what turns it
        // into a space instead of dropping it.
        if (lead == '\t') out.push_back(' ');
        else if (!control) out.append(line, at, length);
        at += length;
    }
    const size_t begin = out.find_first_not_of(' ');
    const size_t end = out.find_last_not_of(' ');
    *clean = begin == std::string::npos ? std::string() : out.substr(begin, end - begin + 1);
    return true;
}

}  // namespace

bool ReadChapterNames(const std::string& path, std::vector<std::string>* names, std::string* error) {
    names->clear();
    namespace fs = std::filesystem;
    std::error_code failure;
    const fs::file_status status = fs::status(path, failure);
    if (failure || !fs::exists(status)) {
        *error = "the chapter names file " + path + " does not exist";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        *error = "the chapter names file " + path + " is " +
                 (fs::is_directory(status) ? "a folder" : "not a regular file") + "; give a text file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, failure);
    if (failure || size > kMostBytes) {
        *error = "the chapter names file " + path + " is larger than 1 MiB; give one line per chapter";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end-of-file bit, so this one test covers it as
    // well.
    if (!file && !file.eof()) {
        *error = "cannot read the chapter names in " + path;
        return false;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline adds no extra entry, but an empty line inside does: A, an empty line, then B
    // gives three entries, so B stays chapter 3.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string clean;
        if (!CleanLine(line, &clean)) {
            *error = "line " + std::to_string(lines.size() + 1) + " of the chapter names file " + path +
                     " is not UTF-8 text; save it as UTF-8";
            return false;
        }
        lines.push_back(clean);
        start = end + 1;
    }
    *names = std::move(lines);
    return true;
}

}  // namespace workflow
