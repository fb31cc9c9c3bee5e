/*
 * Filters and writes the command's messages according to two settings shared by the whole file.
 * ConfigureMessages sets them without a lock, so it has to run before other threads write
 * messages. Errors, warnings and steps go to standard error, which leaves standard output to
 * results.
 */
#include "messages.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

Verbosity g_verbosity = Verbosity::Normal;
bool g_jsonErrors = false;

std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

}  // namespace

void ConfigureMessages(Verbosity verbosity, bool jsonErrors) {
    g_verbosity = verbosity;
    g_jsonErrors = jsonErrors;
}

bool JsonErrors() { return g_jsonErrors; }

int Fail(const std::string& message, int exitCode, uint32_t result) {
    // Buffered results go out first, so that they stand before the error where both streams share
    // a terminal.
    std::fflush(stdout);
    if (g_jsonErrors) {
        const nlohmann::json error = {{"code", exitCode},
                                      {"result", result ? nlohmann::json(Hex(result)) : nlohmann::json(nullptr)},
                                      {"message", message}};
        std::fprintf(stderr, "%s\n", error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        std::fprintf(stderr, "kestrin: %s\n", message.c_str());
    }
    return exitCode;
}

void Warn(const std::string& message) {
    // With --json the rip's summary carries the warnings instead.
    if (g_verbosity != Verbosity::Quiet && !g_jsonErrors) std::fprintf(stderr, "kestrin: warning: %s\n", message.c_str());
}

void Step(const std::string& message) {
    if (g_verbosity == Verbosity::Verbose) std::fprintf(stderr, "kestrin: %s\n", message.c_str());
}

void Say(const std::string& message) {
    if (g_verbosity == Verbosity::Quiet) return;
    std::printf("%s\n", message.c_str());
    // Into a pipe stdout is buffered in blocks; the flush shows each line at once.
    std::fflush(stdout);
}

}  // namespace cli
