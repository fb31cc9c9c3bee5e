/*
 * Looks a codec up in one small constant table, by codec constant or by extraction class, and
 * works out from the row found how long a frame plays. A lookup that matches nothing still returns
 * a static row, so callers need no null test.
 */
#include "scan/codecs.h"

#include <kestrin/kestrin.h>

namespace {

constexpr CodecRow kUnknown = {KESTRIN_CODEC_UNKNOWN, 0xFF, "unknown", "unknown", "unknown", "err", 0, 0};
constexpr CodecRow kCodecs[] = {
    {KESTRIN_CODEC_AC3, 0x80, "AC3", "AC-3", "ac3", "ac3", 640, 1536},
    {KESTRIN_CODEC_MPEG, 0xC0, "MPEG", "MPEG audio", "mp2", "mp2", 912, 1152},
    {KESTRIN_CODEC_LPCM, 0xA0, "LPCM", "LPCM", "lpcm", "wav", 0, 0},
    {KESTRIN_CODEC_DTS, 0x88, "DTS", "DTS", "dts", "dts", 1536, 512},
};

}  // namespace

const CodecRow& CodecOf(uint32_t codec) {
    for (const CodecRow& row : kCodecs)
        if (row.codec == codec) return row;
    return kUnknown;
}

double FrameSeconds(const CodecRow& row, uint32_t sampleRate) {
    if (row.codec == KESTRIN_CODEC_LPCM) return 1.0 / 600;
    // AC-3 at 48000 Hz gives 1536 / 48000 = 0.032 s; a rate of 0 gives 0 instead of a division by
    // zero.
    return row.frameSamples && sampleRate ? static_cast<double>(row.frameSamples) / sampleRate : 0.0;
}

const CodecRow& CodecOfClass(uint32_t extractionClass) {
    for (const CodecRow& row : kCodecs)
        if (row.extractionClass == extractionClass) return row;
    return kUnknown;
}
