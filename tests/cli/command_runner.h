// Runs the kestrin binary as a user would: through pipes (RunCommand) or on
// a pseudo-terminal (TerminalSession), with extra environment variables.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cli_test {

using Environment = std::map<std::string, std::string>;

struct CommandResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with argv; kills it after timeout.
CommandResult RunCommand(const std::vector<std::string>& argv, const Environment& environment = {},
                         const std::string& workingFolder = {},
                         std::chrono::seconds timeout = std::chrono::seconds(120));

// A child on its own pseudo-terminal, which is its controlling terminal and
// its standard input, output and error.
class TerminalSession {
public:
    TerminalSession(const std::vector<std::string>& argv, const Environment& environment = {});
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads until the output seen so far satisfies done, or timeout; true
    // when it did.
    bool WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);
    // Types bytes at the terminal (Ctrl-C is "\x03", Ctrl-Z "\x1a").
    void Type(const std::string& bytes);
    // Waits for the child to stop (true) or exit (false), reading output.
    bool WaitStopped(std::chrono::milliseconds timeout);
    void Continue();
    void Signal(int signal);
    // Waits for the exit and returns its code (-1: killed or timed out).
    int WaitExit(std::chrono::milliseconds timeout);
    const std::string& output() const { return output_; }

private:
    void Drain(int timeoutMs);

    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
    bool exited_ = false;
    int exitCode_ = -1;
};

}  // namespace cli_test
