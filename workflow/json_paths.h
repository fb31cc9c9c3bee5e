// File names in the command's JSON. JSON text is UTF-8, file names are
// bytes: a name that is not UTF-8 is given as well in base64, so that a
// script can name exactly the file written.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace workflow {

// entry[key] = path, and entry[key + "_bytes"] = path's bytes in base64
// (RFC 4648, with padding) when path is not valid UTF-8; the text then has
// U+FFFD in place of the bytes that are not.
void PutPath(nlohmann::json& entry, const std::string& key, const std::string& path);

std::string Base64(const std::string& bytes);

}  // namespace workflow
