#include "file_names.h"


namespace cli {

std::string SafeFileName(const std::string& text) {
    std::string name;
    for (unsigned char c : text) {
        const bool refused = c < 0x20 || c == 0x7F || std::string("/\\:*?\"<>|").find(static_cast<char>(c)) !=
                                                           std::string::npos;
        name.push_back(refused ? '_' : static_cast<char>(c));
    }
    for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) name[i - 1] = '_';
    if (name.empty() || name == "." || name == "..") return "_";
    return name;
}

bool ExpandNameTemplate(const std::string& pattern, const std::map<std::string, std::string>& fields,
                        std::string* name, std::string* error) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            if (pattern[i] == '}') {
                *error = "a '}' without its '{' in --name '" + pattern + "'";
                return false;
            }
            out.push_back(pattern[i]);
            continue;
        }
        const size_t close = pattern.find('}', i);
        if (close == std::string::npos) {
            *error = "a '{' without its '}' in --name '" + pattern + "'";
            return false;
        }
        const std::string field = pattern.substr(i + 1, close - i - 1);
        const size_t colon = field.find(':');
        const std::string key = field.substr(0, colon);
        const auto found = fields.find(key);
        std::string known;
        for (const auto& [k, v] : fields) known += (known.empty() ? "" : ", ") + k;
        if (found == fields.end()) {
            *error = "--name knows no field {" + key + "} (fields: " + known + ")";
            return false;
        }
        std::string value = found->second;
        if (colon != std::string::npos) {
            const std::string spec = field.substr(colon + 1);
            const bool zeros = !spec.empty() && spec[0] == '0';
            if (spec.empty() || spec.size() > 2 || spec.find_first_not_of("0123456789") != std::string::npos) {
                *error = "--name wants a width such as {" + key + ":02}, not {" + field + "}";
                return false;
            }
            const size_t width = std::stoul(spec);
            if (value.size() < width) value.insert(0, width - value.size(), zeros ? '0' : ' ');
        }
        out += value;
        i = close;
    }
    *name = out;
    return true;
}

}  // namespace cli
