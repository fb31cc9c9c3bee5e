/*
 * Stores file names in JSON objects: PutPath writes the path as text, lets IsUtf8 walk it, and
 * adds a Base64 copy only when that walk fails.
 */
#include "workflow/json_paths.h"

#include "path_component.h"

namespace workflow {

namespace {

bool IsUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = platform::Utf8SequenceLength(text, at);
        // A length of 0 marks a malformed sequence; stopping here also keeps the loop from
        // standing still.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace

std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        // Where char is signed, the cast keeps bytes above 0x7F from spilling into the other bits.
        // A lone "M" gives 0x4D0000, digits 19 and 16, so "TQ==".
        uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
        out.push_back(kDigits[group >> 18 & 63]);
        out.push_back(kDigits[group >> 12 & 63]);
        out.push_back(at + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=');
        out.push_back(at + 2 < bytes.size() ? kDigits[group & 63] : '=');
    }
    return out;
}

void PutPath(nlohmann::json& entry, const std::string& key, const std::string& path) {
    entry[key] = path;
    if (!IsUtf8(path)) entry[key + "_bytes"] = Base64(path);
}

}  // namespace workflow
