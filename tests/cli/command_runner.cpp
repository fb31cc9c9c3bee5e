/*
 * Starts child processes and collects what they print, either over two pipes until both close or
 * over a pseudo-terminal a caller can type into. Both ways share the exec step in the child and
 * one rule for turning a wait status into an exit code. The pipe run is a single blocking call,
 * while a terminal session keeps its output and exit status between calls. Its waiting methods
 * poll, reading output in short slices, and whichever one sees the exit records it for the others,
 * since a child can be reaped only once.
 */
#include "command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli_test {

namespace {

using Clock = std::chrono::steady_clock;

// Runs in the forked child and never returns. The given variables are added to the inherited
// environment, replacing any of the same name. There is no PATH search, so argv[0] must be a path.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const Environment& environment,
                            const std::string& workingFolder) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The test program may block signals; the command starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test program, which exit would run and flush a second time.
    _exit(127);
}

// Exit status 3 gives 3; death by a signal gives -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& workingFolder, std::chrono::seconds timeout) {
    CommandResult result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of the command; the dup2 copies on 1 and 2 do not
    // inherit the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        ExecChild(argv, environment, workingFolder);
    }
    // While the parent held a write end, the reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    const Clock::time_point deadline = Clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // After the kill the loop goes on, in waits of up to a second, until both pipes reach end
        // of file, so output already written is kept.
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (poll(fds, 2, left > 0 ? static_cast<int>(left) : 1000) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A writer that closes with nothing left to read may raise POLLHUP alone, so that must
            // lead to a read too; its 0 closes the slot. poll skips a slot whose descriptor is -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = killed ? -1 : ExitCodeOf(status);
    return result;
}

TerminalSession::TerminalSession(const std::vector<std::string>& argv, const Environment& environment) {
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 30;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) ExecChild(argv, environment, {});
}

TerminalSession::~TerminalSession() {
    // Once reaped, the process number may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

// Takes at most one read of 4096 bytes; a timeout or failed read leaves the output as it was.
void TerminalSession::Drain(int timeoutMs) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) output_.append(buffer, static_cast<size_t>(got));
}

// The condition sees all output since the start, so text from an earlier step can satisfy it
// again. It is tested before the deadline.
bool TerminalSession::WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done(output_)) {
        if (Clock::now() >= deadline) return false;
        Drain(20);
        if (!exited_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                exitCode_ = ExitCodeOf(status);
            }
        }
        if (exited_) {
            Drain(20);
            return done(output_);
        }
    }
    return true;
}

void TerminalSession::Type(const std::string& bytes) {
    ssize_t ignored = write(master_, bytes.data(), bytes.size());
    (void)ignored;
}

bool TerminalSession::WaitStopped(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && !exited_) {
        int status = 0;
        // WUNTRACED reports a stop as well as an exit. A stopped child is not reaped, so exited_
        // stays false and the session can continue.
        const pid_t got = waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (got == pid_) {
            if (WIFSTOPPED(status)) return true;
            exited_ = true;
            exitCode_ = ExitCodeOf(status);
            return false;
        }
        Drain(20);
    }
    return false;
}

void TerminalSession::Continue() { kill(pid_, SIGCONT); }

void TerminalSession::Signal(int signal) { kill(pid_, signal); }

// On timeout the child is left running, and the destructor ends it.
int TerminalSession::WaitExit(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!exited_ && Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            exitCode_ = ExitCodeOf(status);
            break;
        }
        Drain(20);
    }
    // What it wrote just before it ended.
    for (int i = 0; i < 5; ++i) Drain(10);
    return exited_ ? exitCode_ : -1;
}

}  // namespace cli_test
