// --skip-existing: a run that passes over the planned files already there
// and complete, so that a rip stopped part way, run again, writes only what
// it lacks.
//
// A file is complete when it is a regular file that the converter decodes
// from end to end without one packet it refuses, whose samples have the
// MD5 its header holds (FLAC keeps one in STREAMINFO; no other format
// does), and whose length is the one the rip would give to within one
// audio frame and one picture at each end. A changed sample in a WAV or a
// lossy file that still decodes is found by `kestrin verify` against the
// rip log alone. The length expected is the file's span on the title's audio
// timeline, the one the chapter cuts use (chapter_split.h, ChapterSpansOf):
// the chapters' lengths with the left-out chapters after them, or the
// title's length for a whole title. The records' chapter lengths
// (PlannedFile::mediaMs) are no measure for it: they leave out the audio of
// chapters the scan does not list (seconds, on a disc with short
// chapters), and where a file meets the title's start or end the muxer,
// not a cut, decides where its audio begins and ends, within about a frame
// of the pictures (the sample discs: up to 40 ms, 1.7 MPEG audio frames).
// Cuts inside a title land within a few milliseconds of the timeline. So
// the tolerance is, at each end, one frame of the stream's codec (AC-3
// 1536 samples, MPEG audio 1152, DTS 512, LPCM 1/600 s) and one picture of
// the title (1/25 or 1/29.97 s): 144 ms for AC-3 in PAL, 115 ms for MPEG
// audio in NTSC.
//
// A chapter group's files come out of one conversion: the group is passed
// over when every file of it is complete; otherwise it is ripped, and the
// files of it that are complete are kept as they are (its new copies of
// them are dropped), and its playlist or cue sheet, where the one there
// holds exactly what would be written, stays too. A file that exists but
// is not complete is treated as without --skip-existing: refused, with why
// it is not complete, unless --force replaces it or --keep-both writes the
// new one beside it.
#pragma once

#include <string>

#include "workflow/disc_session.h"
#include "workflow/rip_log.h"
#include "workflow/rip_plan.h"

namespace workflow {

// Takes the complete files out of plan->files (and their groups out of
// plan->groups when every file of a group is complete) into
// plan->complete, says so in one line each, marks the complete files of
// groups ripped again as kept, and notes in each existing file that is not
// complete why not, with a warning when the run rips it again
// (ripAgain: --force or --keep-both). Before the plan's existing-file
// checks.
void TakeOutCompleteFiles(const DiscSession& disc, bool ripAgain, RipPlan* plan);

}  // namespace workflow
