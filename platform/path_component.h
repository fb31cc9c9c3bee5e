// One path component made from text that came from a disc or a tag: it
// cannot leave its folder, add a folder level, nor name a device, on either
// system. Header only, so that the library and the command share it.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace platform {

// Length of the UTF-8 sequence at text[at] (at < text.size()), 0 when the
// bytes there are none: overlong forms, surrogates and values beyond
// U+10FFFF included.
inline size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

namespace path_component_detail {

inline bool IsWindowsDeviceName(const std::string& text) {
    std::string stem = text.substr(0, text.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

constexpr size_t kMostBytes = 200;

}  // namespace path_component_detail

// Whether text is UTF-8 throughout.
inline bool IsUtf8Text(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// text as one path component: '/', '\', the characters Windows refuses
// (: * ? " < > |), NUL and other control characters, and bytes that are no
// UTF-8 become '_'; trailing dots and spaces (which Windows drops) become
// '_'; a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
// CONOUT$, with or without an extension) gets a '_' appended; at most 200
// bytes, cut at a character boundary. "" for text that leaves nothing of a
// name ("", "." or ".."): the caller picks a name of its own.
inline std::string SafePathComponent(const std::string& text) {
    using namespace path_component_detail;
    std::string name;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        if (name.size() + (length == 0 ? 1 : length) > kMostBytes) break;
        if (length == 0) {  // a stray byte is no character of any name
            name.push_back('_');
            ++at;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const bool refused = length == 1 && (c < 0x20 || c == 0x7F || std::string("/\\:*?\"<>|").find(
                                                                            static_cast<char>(c)) != std::string::npos);
        if (refused) name.push_back('_');
        else name.append(text, at, length);
        at += length;
    }
    if (name.empty() || name == "." || name == "..") return {};
    for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) name[i - 1] = '_';
    if (IsWindowsDeviceName(name)) name.push_back('_');
    return name;
}

}  // namespace platform
