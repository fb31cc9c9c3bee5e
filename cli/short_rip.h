// The library's report of a rip that came out short (KESTRIN_PROGRESS_SHORT:
// damaged sectors skipped, or less audio than the title or chapters last),
// kept from the progress callback until the rip has returned.
#pragma once

#include <string>

namespace cli {

// From the progress callback, on the rip's thread: record is the report.
void NoteShortRip(const void* record);
// The warning for the report of the rip that just ended, empty when it made
// none; the report is forgotten.
std::string TakeShortRipWarning();

}  // namespace cli
