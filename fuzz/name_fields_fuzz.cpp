// The name-field templates of -o and --name on arbitrary patterns and
// values. Input: the pattern, then the text values (disc, language, codec,
// chapter name, artist, album, album artist, date, genre), each ended by a
// NUL, then one byte each for the title, stream, chapter and chapter
// count, and one for the checks' options. A value never adds a folder
// level nor a control character: the path has as many of each as the
// pattern expanded with plain values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "workflow/name_fields.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string TakeText(fuzz::Input& in) {
    const uint8_t* end = std::find(in.data(), in.data() + in.size(), 0);
    std::string text(reinterpret_cast<const char*>(in.data()), static_cast<size_t>(end - in.data()));
    in.Skip(text.size() + 1);
    return text;
}

size_t Count(const std::string& text, bool (*which)(unsigned char)) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [&](char c) { return which(c); }));
}
bool Separator(unsigned char c) { return c == '/' || c == '\\'; }
bool Control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::string pattern = TakeText(in);
    workflow::NameValues values;
    for (std::string* text : {&values.disc, &values.language, &values.codec, &values.chapterName, &values.artist,
                              &values.album, &values.albumArtist, &values.date, &values.genre})
        *text = TakeText(in);
    values.title = in.Take<uint8_t>();
    values.audio = in.Take<uint8_t>();
    values.chapter = in.Take<uint8_t>();
    values.chapters = in.Take<uint8_t>();
    const uint8_t options = in.Take<uint8_t>();
    const std::string option = options & 1 ? "--name" : "-o";

    std::string error;
    const bool checked = workflow::CheckNamePattern(pattern, option, options & 2, &error);
    FUZZ_CHECK(checked || !error.empty());
    std::string path;
    if (!workflow::ExpandNameFields(pattern, option, values, &path, &error)) return 0;
    FUZZ_CHECK(workflow::CheckNamePattern(pattern, option, false, &error));

    // The same pattern with every value plain.
    workflow::NameValues plain = values;
    for (std::string* text : {&plain.disc, &plain.language, &plain.codec, &plain.chapterName, &plain.artist,
                              &plain.album, &plain.albumArtist, &plain.date, &plain.genre})
        if (!text->empty()) *text = "x";
    std::string plainPath;
    FUZZ_CHECK(workflow::ExpandNameFields(pattern, option, plain, &plainPath, &error));
    FUZZ_CHECK(Count(path, Separator) == Count(plainPath, Separator));
    FUZZ_CHECK(Count(path, Control) == Count(plainPath, Control));
    return 0;
}
