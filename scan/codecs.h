// The codec table: for each codec a title's audio stream can have, its
// extraction class (extract/packets.h), the names users and files see, and
// what a DVD carries of it at most.
#pragma once

#include <cstdint>

struct CodecRow {
    uint32_t codec;            // KESTRIN_CODEC_*
    uint32_t extractionClass;  // 0x80 AC-3, 0x88 DTS, 0xA0 LPCM, 0xC0 MPEG audio, 0xFF unknown
    const char* shortName;     // in the scan's description lines: "AC3", "MPEG", "LPCM", "DTS"
    const char* name;          // for users: "AC-3", "MPEG audio", "LPCM", "DTS"
    const char* key;           // for file names and scripts: "ac3", "mp2", "lpcm", "dts"
    const char* extension;     // the intermediate file's: "ac3", "mp2", "wav", "dts"
    uint32_t mostKbps;         // the most a DVD carries; 0 for LPCM
    uint32_t frameSamples;     // samples per channel in one frame (1536, 1152, DTS on a DVD 512); 0 for
                               // LPCM, whose frames last 1/600 s at any rate
};

// How long one frame of a stream of this codec plays, in seconds, at
// sampleRate; 0 when the codec is not known.
double FrameSeconds(const CodecRow& row, uint32_t sampleRate);

// The row of codec, or the "unknown" row (class 0xFF, extension "err").
const CodecRow& CodecOf(uint32_t codec);
// The row of an extraction class, or the "unknown" row.
const CodecRow& CodecOfClass(uint32_t extractionClass);
