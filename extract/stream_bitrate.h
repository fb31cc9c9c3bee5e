// The bitrate of each audio stream of a title, as `kestrin info` shows it.
// AC-3, DTS and MPEG audio: the rate the header of the stream's first frame
// in the title names (extract/frame_alignment.h reads the headers), looked
// for in the title's first kBitrateLookSectors sectors only, in one walk for
// all streams. LPCM: its record's sample rate times bits per sample times
// channels. A stream has none (0) when its first frame is not found there,
// when the header names no fixed rate (DTS open, variable or lossless,
// MPEG audio free format) or when its record makes no sense.
#pragma once

#include <cstdint>
#include <vector>

class CDVDRead;

// How far into a title the first frames are looked for: a second and more
// of a DVD-Video stream's packs, which carry each stream's first frame well
// before that.
constexpr int64_t kBitrateLookSectors = 512;

// The kbit/s of every audio stream of title number n (1-based) of an open
// disc, in stream order, 0 where it is not known; empty when there is no
// such title or the scan discarded it.
std::vector<uint32_t> StreamBitrates(const CDVDRead& session, uint32_t n);

// What the first frame of each stream says, from the same walk: its
// bitrate as above, and for AC-3 and DTS the channels its header names
// (LFE counted), 0 where not known; the IFO may say otherwise, and the
// frames are what a decoder plays.
struct StreamFrameFacts {
    uint32_t bitrateKbps = 0;
    uint32_t channels = 0;
};
std::vector<StreamFrameFacts> StreamFacts(const CDVDRead& session, uint32_t n);
