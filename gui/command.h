// `kestrin gui [DISC...] [--port N] [--no-browser] [--listen ADDR]`.
#pragma once

namespace CLI {
class App;
}

namespace gui {

struct GuiCommand;

// Adds the gui subcommand to app. After app.parse, RunGuiCommand returns -1
// when another subcommand was chosen, else the process's exit code.
GuiCommand* AddGuiCommand(CLI::App& app);
int RunGuiCommand(GuiCommand* command);

}  // namespace gui
