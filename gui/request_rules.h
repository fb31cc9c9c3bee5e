// The rules every request to the page server passes, as plain functions:
// which Host headers name this server (so that a DNS name rebound to the
// loopback address gets nothing), the secrets of the first URL and of the
// cookie, and the JSON bodies of requests that change state.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gui {

// 64 hex digits from the system's random source.
std::string RandomSecret();

// Compares two secrets in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

// The Host values a browser sends for the server at address:port: the
// address itself ([::1] style for IPv6) and, on a loopback address,
// localhost and the other loopback spellings.
std::vector<std::string> HostNames(const std::string& address, int port);

// Whether address may be listened on: a concrete address, not a wildcard
// (0.0.0.0, ::) whose Host names nobody could list. *error says why not.
bool ListenAddressAccepted(const std::string& address, std::string* error);
bool IsLoopback(const std::string& address);

// The value of cookie name in a Cookie header; empty when it has none.
std::string CookieValue(const std::string& header, const std::string& name);

// application/json, with or without parameters.
bool IsJsonType(const std::string& contentType);

// Parses body as a JSON object: false with a message for people
// (malformed JSON, not an object) otherwise. An empty body is an empty
// object.
bool ParseJsonDocument(const std::string& body, nlohmann::json* out, std::string* error);
// The same, and every field of it is among known (an unknown one is an
// error too).
bool ParseJsonObject(const std::string& body, std::initializer_list<const char*> known, nlohmann::json* out,
                     std::string* error);

// The string field name of object (absent: fallback); false with *error
// when it is there but not a string.
bool StringField(const nlohmann::json& object, const char* name, std::string* out, std::string* error);

}  // namespace gui
