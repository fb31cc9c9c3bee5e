/*
 * Reads a text file of chapter names, one to a line, into a list in line order. ReadChapterNames
 * checks the path's kind and size before it loads the whole text, then cuts it at newlines and
 * puts each line through CleanLine, which steps over it one code point at a time with DecodeUtf8.
 * The caller's list is emptied first and filled only once every line has passed, so a failure
 * leaves it empty with the reason in error.
 */
#include "chapter_names.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace cli {

namespace {

constexpr std::uintmax_t kMostBytes = 1u << 20;

// The code point of the UTF-8 sequence at line[at] and its length; length
// 0 when the bytes there are not UTF-8 (overlong forms, surrogates and
// values beyond U+10FFFF included).
size_t DecodeUtf8(const std::string& line, size_t at, char32_t* point) {
    const unsigned char lead = static_cast<unsigned char>(line[at]);
    if (lead < 0x80) {
        *point = lead;
        return 1;
    }
    size_t length;
    char32_t value;
    // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so these
    // leads are refused here, as are stray continuation bytes (80 to BF).
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
    else return 0;
    if (at + length > line.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(line[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by length: the smallest value that needs that many bytes. E0 80 AF decodes to 0x2F,
    // which is below 0x800, so it is refused as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *point = value;
    return length;
}

// The line cleaned for use as a title; false when it is not UTF-8.
bool CleanLine(const std::string& line, std::string* clean) {
    std::string out;
    for (size_t at = 0; at < line.size();) {
        char32_t point = 0;
        const size_t length = DecodeUtf8(line, at, &point);
        if (length == 0) return false;
        // A tab becomes a space so that the words around it stay apart; other control characters
        // are dropped.
        if (point == '\t') out.push_back(' ');
        else if (!(point < 0x20 || (point >= 0x7F && point <= 0x9F))) out.append(line, at, length);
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
    if (!file && !file.eof()) {
        *error = "cannot read the chapter names in " + path;
        return false;
    }
    // The byte order mark is valid UTF-8 and no control character, so CleanLine would leave it at
    // the head of the first name.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    // Blank lines keep their place, so later names stay with their chapters, while a final newline
    // adds no entry: "A\n\nB\n" gives "A", "" and "B".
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

}  // namespace cli
