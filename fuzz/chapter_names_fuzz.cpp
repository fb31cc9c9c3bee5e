// The --chapter-names file reader on arbitrary file contents. Input: the
// file's bytes. Every name it gives is one line of UTF-8 text without
// control characters or spaces at either end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "workflow/chapter_names.h"
#include "fuzz/fuzz_support.h"

namespace {

// Whether text is UTF-8 (no overlong forms, surrogates or values beyond
// U+10FFFF) free of C0, DEL and C1 control characters.
bool CleanUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            ++i;
            continue;
        }
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
        uint32_t code = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Folder() + "names.txt";
    if (!fuzz::WriteFile(path, data, size)) return 0;
    std::vector<std::string> names;
    std::string error;
    if (!workflow::ReadChapterNames(path, &names, &error)) {
        FUZZ_CHECK(names.empty() && !error.empty());
        return 0;
    }
    for (const std::string& name : names) {
        FUZZ_CHECK(CleanUtf8(name));
        FUZZ_CHECK(name.empty() || (name.front() != ' ' && name.back() != ' '));
    }
    return 0;
}
