// What the command says, and where: errors always (as one line of text, or
// as one JSON object with --json), the usual lines unless --quiet, and the
// step lines of -v. Set once in main before any command runs.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

enum class Verbosity { Quiet, Normal, Verbose };

void ConfigureMessages(Verbosity verbosity, bool jsonErrors);
bool JsonErrors();

// Tells the user why a command gives up: "kestrin: message" on standard
// error, or {"code":exitCode,"result":"0x...","message":...} with --json.
// result is the library's or converter's code, 0 when none is involved.
// Returns exitCode.
int Fail(const std::string& message, int exitCode, uint32_t result = 0);
// A warning: "kestrin: warning: message" on standard error (not with
// --quiet). Rips also list their warnings in the --json summary.
void Warn(const std::string& message);
// A step line of -v on standard error: "kestrin: message".
void Step(const std::string& message);
// A line for the user on standard output (not with --quiet).
void Say(const std::string& message);

}  // namespace cli
