/*
 * Checks and takes apart what a request carries, keeping no state: the secrets, the Host names,
 * the Cookie header and the JSON body. The server draws its secrets and lists its Host names once,
 * then compares requests with them. A body goes through ParseJsonObject, which also checks the
 * field names, and then StringField for a single value. Functions with an error parameter write it
 * only when they return false.
 */
#include "gui/request_rules.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace gui {

std::string RandomSecret() {
    std::random_device source;
    static const char kDigits[] = "0123456789abcdef";
    std::string secret;
    // Eight 32-bit words of eight digits each, highest four bits first: shift 28 takes the top
    // digit, shift 0 the last, 64 in all.
    for (int i = 0; i < 8; ++i) {
        const uint32_t word = source();
        for (int shift = 28; shift >= 0; shift -= 4) secret += kDigits[(word >> shift) & 15];
    }
    return secret;
}

bool SameSecret(const std::string& a, const std::string& b) {
    // Two empty strings do not match, so a request without the cookie cannot pass by comparing
    // empty with empty.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool IsLoopback(const std::string& address) {
    return address == "::1" || address.rfind("127.", 0) == 0 || address == "localhost";
}

std::vector<std::string> HostNames(const std::string& address, int port) {
    const std::string suffix = ":" + std::to_string(port);
    std::vector<std::string> names;
    // The first name is the one the server shows in its URL and refusals. An IPv6 address gets
    // brackets, or its colons would run into the port's: ::1 on port 8080 gives [::1]:8080, then
    // localhost:8080.
    names.push_back((address.find(':') != std::string::npos ? "[" + address + "]" : address) + suffix);
    if (IsLoopback(address)) {
        names.push_back("localhost" + suffix);
        if (address != "127.0.0.1" && address.find(':') == std::string::npos) names.push_back("127.0.0.1" + suffix);
    }
    return names;
}

bool ListenAddressAccepted(const std::string& address, std::string* error) {
    if (address.empty() || address == "0.0.0.0" || address == "::" || address == "[::]" || address == "*") {
        *error = "--listen needs the address of one interface (such as 192.168.1.5), not a wildcard: the server "
                 "accepts only requests that name the address it listens on";
        return false;
    }
    for (unsigned char c : address)
        if (!std::isxdigit(c) && c != '.' && c != ':') {
            *error = "--listen takes an IP address, not a name: " + address;
            return false;
        }
    return true;
}

std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        size_t start = at;
        while (start < end && header[start] == ' ') ++start;
        // For b in "a=1; b=2": the first pair ends at 3 and is not b; the second starts at 5 after
        // the blank, has its = at 6 and yields "2".
        const size_t equals = header.find('=', start);
        // An = past end belongs to a later pair, so a piece without one is skipped.
        if (equals != std::string::npos && equals < end && header.compare(start, equals - start, name) == 0 &&
            equals - start == name.size())
            return header.substr(equals + 1, end - equals - 1);
        at = end + 1;
    }
    return {};
}

bool IsJsonType(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "application/json";
}

bool ParseJsonDocument(const std::string& body, nlohmann::json* out, std::string* error) {
    // A blank body counts as {}, so calls that need no fields can be posted without one.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        *out = nlohmann::json::object();
        return true;
    }
    try {
        *out = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, ...": the
        // part after the bracket says where and what.
        std::string what = e.what();
        const size_t bracket = what.find("] ");
        *error = "malformed JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2));
        return false;
    }
    if (!out->is_object()) {
        *error = "the body must be a JSON object";
        return false;
    }
    return true;
}

bool ParseJsonObject(const std::string& body, std::initializer_list<const char*> known, nlohmann::json* out,
                     std::string* error) {
    if (!ParseJsonDocument(body, out, error)) return false;
    for (auto it = out->begin(); it != out->end(); ++it) {
        const std::string& field = it.key();
        // With an empty known list any field at all is refused.
        if (std::none_of(known.begin(), known.end(), [&](const char* name) { return field == name; })) {
            std::string names;
            for (const char* name : known) names += std::string(names.empty() ? "" : ", ") + name;
            *error = "unknown field '" + field + "'" + (names.empty() ? " (none are taken)" : " (taken: " + names + ")");
            return false;
        }
    }
    return true;
}

bool StringField(const nlohmann::json& object, const char* name, std::string* out, std::string* error) {
    const auto it = object.find(name);
    // An absent field leaves *out as the caller set it; null counts as present and is refused
    // below.
    if (it == object.end()) return true;
    if (!it->is_string()) {
        *error = std::string("'") + name + "' must be a string";
        return false;
    }
    *out = it->get<std::string>();
    return true;
}

}  // namespace gui
