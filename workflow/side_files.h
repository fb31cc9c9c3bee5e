// Putting the command's finished files in place: the files the converter
// wrote under staged names, and the side files (cue sheet, playlist, log)
// the command writes itself. A name is only ever taken in a step that
// never replaces: when something has it, the file goes to the next free
// name by the library's rule (kestrin::FreeNameBeside) and the name used is
// reported. A replace (--force) goes only over the regular file that was at
// the name when the run began, in one rename that keeps its mode: a file
// another run put there meanwhile, a link, a FIFO or a device is never
// replaced nor written through.
#pragma once

#include <cstdint>
#include <string>

namespace workflow {

// What a regular file at a name was when the run began; a replace goes over
// that file and nothing else. Not known: nothing there may be replaced.
struct FileStamp {
    bool known = false;
    uintmax_t size = 0;
    int64_t modified = 0;
};
// The stamp of the regular file path names (never through a link). With
// writtenBefore (a FileClockNow), a file last written at or after it is not
// known: a run replaces only what was there before it began, never what
// another run has written meanwhile.
FileStamp StampOf(const std::string& path, int64_t writtenBefore = INT64_MAX);
// Now, as the file system's times count.
int64_t FileClockNow();

// A fresh name beside destination, in its folder and with its extension,
// for a file to be written there and then published; nobody else takes it.
std::string StagedNameBeside(const std::string& destination);

// Gives the finished file at staged the name destination in place of the
// file `replaceable` describes (null or not known: none). False, with
// staged left as it is, when that file is no longer there as it was.
bool ReplaceStamped(const std::string& staged, const std::string& destination, const FileStamp* replaceable);

// Gives the finished file at staged the name destination, or the next free
// one when that is taken; *written is the name used. False with *error set
// (and staged removed) when no name can be had.
bool PublishFreeName(const std::string& staged, const std::string& destination, std::string* written,
                     std::string* error);

// ReplaceStamped, else PublishFreeName. *replaced says which.
bool PlaceFile(const std::string& staged, const std::string& destination, const FileStamp* replaceable,
               std::string* written, bool* replaced, std::string* error);

// Writes content as destination: into a staged file made exclusively
// beside it, then placed as PlaceFile does. False with *error set, and
// nothing left behind, when it cannot be written.
bool WriteSideFile(const std::string& destination, const std::string& content, const FileStamp* replaceable,
                   std::string* written, bool* replaced, std::string* error);

// Whether a regular file (not a link) at path holds exactly content: a side
// file --skip-existing need not write again.
bool HoldsExactly(const std::string& path, const std::string& content);

}  // namespace workflow
