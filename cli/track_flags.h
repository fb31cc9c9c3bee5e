// The rip command's options for what a music rip adds to the plain one
// (workflow/track_options.h): tags, chapter names, the name template, the
// sample depth and the cue sheet.
#pragma once

#include "workflow/track_options.h"

namespace CLI {
class App;
}

namespace cli {

// Declares the options on the rip command.
void AddTrackOptions(CLI::App* rip, workflow::TrackOptions* options);

}  // namespace cli
