// The discs of one run: those named on the command line, and with
// --recursive the disc folders and images found under a folder that is no
// disc itself.
#pragma once

#include <string>
#include <vector>

namespace workflow {

// arguments as the discs to open, in order. With recursive, an argument
// that is a folder holding no VIDEO_TS folder stands for every disc folder
// (one that holds VIDEO_TS, in any case) and image (*.iso, in any case)
// below it, in name order; the walk does not go into a disc folder nor
// follow links to folders. False with *error set when such a folder holds
// no disc or cannot be read.
bool ListDiscs(const std::vector<std::string>& arguments, bool recursive, std::vector<std::string>* discs,
               std::string* error);

}  // namespace workflow
