// The audio and subtitle stream records of a title: which streams the title
// program chain offers, their packet ids, and the lines users are shown.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>

#include "scan/title_scan.h"

// Fills audioTracks and iAudioCount of title number t from the title set's
// audio attributes and the title program chain's audio control words.
// iAudioCount is 0 when no stream was recorded. False when no memory was left
// for the list.
bool DescribeAudioStreams(uint32_t t, TitleInfo& title, const vtsi_mat_t& attributes, const pgc_t& titleChain,
                          RecordStore store);

// Fills subTitles and iSubTitleCount the same way from the sub-picture
// attributes and control words. False when no memory was left for the list.
bool DescribeSubtitleStreams(uint32_t t, TitleInfo& title, const vtsi_mat_t& attributes, const pgc_t& titleChain,
                             RecordStore store);

// The codec's name in description lines: "AC3", "MPEG", "LPCM", "DTS", or
// "unknown".
const char* CodecName(uint32_t codec);
