// Fields that FFmpeg's muxers write wrongly or not at all, added to the
// bytes they wrote: the ID3v2 comment frame (COMM; FFmpeg makes the comment
// a TXXX frame) and the iTunes gapless record of MP4 files (iTunSMPB).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// Bytes the COMM frame with this text takes.
size_t id3CommentFrameBytes(const std::string& text);

// Puts a COMM frame into the padding of the ID3v2 tag that `head` starts
// with; false when there is no such tag or too little padding.
bool addId3Comment(std::vector<uint8_t>& head, const std::string& language, const std::string& text);

// Where the end time (milliseconds, 32 bits) of the CHAP frame with this
// element id lies in the ID3v2 tag that `head` starts with; -1 without one.
int64_t id3ChapterEndOffset(const std::vector<uint8_t>& head, const std::string& elementId);

// Adds an iTunSMPB item to the metadata list of the moov atom that ends
// `tail`; false when there is no such atom or list.
bool addItunesGapless(std::vector<uint8_t>& tail, int64_t priming, int64_t padding, int64_t samples);

}  // namespace corvane
