/*
 * Registers the gui subcommand and runs it to its end. Parsing fills one static set of options,
 * which the run turns into settings for the page server and for the jobs behind it. Once the
 * server is up, the discs given are opened, the address is printed, and a loop waits for a console
 * request, a quit or idleness. Jobs and server refer to each other, so set-up and shutdown both
 * follow a fixed order.
 */
#include "gui/command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/job_desk.h"
#include "gui/jobs.h"
#include "gui/request_rules.h"
#include "gui/server.h"
#include "gui/folders.h"
#include "platform/platform.h"

namespace gui {

struct GuiCommand {
    CLI::App* command = nullptr;
    std::vector<std::string> discs;
    // 0 means the system picks; --port accepts 1 to 65535, so 0 only comes from leaving it out.
    int port = 0;
    bool noBrowser = false;
    std::string listen;
    // The help text of --idle-exit repeats this default, so the two change together.
    int idleSeconds = 600;
};

GuiCommand* AddGuiCommand(CLI::App& app) {
    static GuiCommand gui;  // lives as long as the parser that refers to it
    gui.command = app.add_subcommand("gui", "open a page in the browser to look at discs and name their chapters");
    gui.command->add_option("DISC", gui.discs, "discs to open at once (folders, images, devices)");
    gui.command->add_option("--port", gui.port, "the port to listen on (default: one the system picks)")
        ->check(CLI::Range(1, 65535))
        ->type_name("N");
    gui.command->add_flag("--no-browser", gui.noBrowser, "print the address only; open no browser");
    gui.command
        ->add_option("--listen", gui.listen,
                     "listen on this address instead of the loopback one, for other machines (unencrypted)")
        ->type_name("ADDR");
    gui.command
        ->add_option("--idle-exit", gui.idleSeconds,
                     "end after this many seconds with no page open and no rip running (default: 600)")
        ->check(CLI::Range(1, 86400))
        ->type_name("SECONDS");
    return &gui;
}

int RunGuiCommand(GuiCommand* gui) {
    // CLI11's App converts to true only when it was parsed, which tells whether gui was the
    // subcommand chosen.
    if (!gui || !*gui->command) return -1;
    ServerOptions options;
    if (!gui->listen.empty()) {
        std::string error;
        if (!ListenAddressAccepted(gui->listen, &error)) {
            std::fprintf(stderr, "kestrin: %s\n", error.c_str());
            return 2;
        }
        options.address = gui->listen;
        if (!IsLoopback(gui->listen))
            std::fprintf(stderr,
                         "kestrin: warning: listening on %s: other machines can reach the page (plain HTTP; anyone "
                         "who sees the address with its token can use it). An SSH tunnel to the loopback address "
                         "is safer.\n",
                         gui->listen.c_str());
    }
    options.port = gui->port;
    options.roots = DefaultRoots();
    options.drives = platform::OpticalDrives();
    // Before any thread: Ctrl-C then comes to this thread's wait below.
    platform::PrepareConsoleRequests();
    DeskOptions desk;
    desk.program = std::string("kestrin ") + KESTRIN_GUI_VERSION;
    // Test seam, as the command's KESTRIN_CLI_PROGRESS_DELAY_MS: runs held
    // up at each new percent, so that a test meets them under way.
    if (const char* delay = std::getenv("KESTRIN_GUI_PROGRESS_DELAY_MS")) desk.progressDelayMs = std::atoi(delay);
    // The server takes jobs, so jobs is made first; the events it reports to belong to the server
    // and can be set only afterwards.
    WorkflowJobs jobs(desk);
    PageServer server(options, jobs);
    jobs.SetEvents(&server.Events());
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "kestrin: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    // A disc that fails to open does not end the run: the page still comes up with the others, and
    // the 1 is kept for the exit code.
    for (const std::string& given : gui->discs) {
        // The page shows paths as UTF-8; the command line is in the ANSI code page.
        std::string disc;
        if (!platform::Utf8FromNativePath(given, &disc)) {
            std::fprintf(stderr, "kestrin: %s: not a name in this system's code page\n", given.c_str());
            status = 1;
        } else if (!server.OpenDisc(disc, &error)) {
            std::fprintf(stderr, "kestrin: %s\n", error.c_str());
            status = 1;
        }
    }
    std::printf("kestrin gui: %s\n", server.Url().c_str());
    std::printf("(Ctrl-C or Quit in the page ends it)\n");
    // Stdout into a pipe is block-buffered, so without the flush a reader would not see the
    // address while the loop runs.
    std::fflush(stdout);
    if (!gui->noBrowser && !platform::OpenInDefaultBrowser(server.Url()))
        std::fprintf(stderr, "kestrin: could not start a browser: open the address above\n");
    platform::ConsoleRequests requests;
    const long long idleMs = static_cast<long long>(gui->idleSeconds) * 1000;
    for (;;) {
        int signal = 0;
        // The wait is bounded so that the quit and idle checks below also run when no console
        // request comes.
        const platform::ConsoleRequest request = requests.Wait(250, &signal);
        // A signal's status replaces a 1 left by a disc: SIGINT, number 2, gives 130.
        if (request == platform::ConsoleRequest::Stop) {
            // As every command of kestrin ends on a signal: 128 + its number.
            status = 128 + signal;
            break;
        }
        if (request == platform::ConsoleRequest::Pause) platform::ConsoleRequests::HoldAsShellJob();
        if (server.QuitAsked()) break;
        if (server.IdleMs() >= idleMs) {
            std::printf("kestrin gui: no page open for %d s: ending\n", gui->idleSeconds);
            break;
        }
    }
    // The jobs end first: they tell the server's event log to the last.
    jobs.Close();
    server.Stop();
    // The log goes with the server, which is destroyed before jobs because it was declared later;
    // jobs must not keep the pointer.
    jobs.SetEvents(nullptr);
    return status;
}

}  // namespace gui
