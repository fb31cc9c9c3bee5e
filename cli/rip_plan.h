// The plan of a rip as the command makes it (workflow/rip_plan.h): every
// file from the options, checked before the library reads a sector; each
// failure is one line for the user.
#pragma once

#include <string>

#include "cli.h"
#include "workflow/disc_session.h"
#include "workflow/rip_plan.h"

namespace cli {

// Fills plan->files and plan->groups for the titles, chapters and streams
// the options choose, names them from pattern and checks names, existing
// files, folders, the private folder and room. With --skip-existing the
// files found complete are taken out first (resume.h). False, with the
// line printed, when the rip cannot go ahead (exit 2).
bool PlanRip(const DiscSession& disc, const RipOptions& options, const ChapterRange& requested,
             const std::string& pattern, const kestrin::PrivateFolder& runFolder, RipPlan* plan);

// One line for each file of plan->complete: "Skipped X: already complete",
// or "Kept X: ..." for one of a group ripped again ("Would ..." in a dry run).
void TellComplete(const RipPlan& plan, const RipOptions& options);

// The name the file is expected to end up with, as a dry run tells it.
std::string FinalName(const PlannedFile& file, const RipOptions& options);

}  // namespace cli
