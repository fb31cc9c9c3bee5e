/*
 * corvane checksums: what a finished audio file holds, as numbers a log can
 * keep and a later run can compare.
 *
 *   CorvaneChecksumFile(path, &sum) decodes the whole first audio stream of
 *   the file at path as a player that honours its gapless data plays it
 *   (an MP4 file's edit list, whose length iTunSMPB repeats; Opus pre-skip
 *   and end trimming; LAME's header in MP3: priming and padding left out)
 *   and fills sum with:
 *     md5       the MD5 of the decoded samples in the order FLAC's STREAMINFO
 *               computes it: interleaved (one sample of each channel in
 *               turn), each sample a signed little-endian integer of
 *               (bits + 7) / 8 bytes. For a FLAC file it equals
 *               `metaflac --show-md5sum`.
 *     crc32     the CRC-32 (the one of zip and PNG) of the same bytes.
 *     samples   samples per channel.
 *     sample_rate, channels
 *     bits      the depth the samples were hashed at: the stream's own depth
 *               for integer formats (FLAC, WAVE, LPCM); 24 for codecs that
 *               decode to floating point (AC-3, DTS core, MPEG audio, Vorbis,
 *               Opus, AAC), whose samples are rounded to 24-bit integers.
 *     decode_errors  packets the decoder refused; their samples are not in
 *               the sums. A whole file has none.
 *
 * Returns CORVANE_OK, or CORVANE_ERR_INPUT (path null, empty, missing or
 * unreadable, no audio stream, no decoder for it, or nothing decoded) and
 * CORVANE_ERR_CODEC (the decoder could not be set up, memory ran out); *out
 * is zeroed first in every case. Safe to call from any thread, also while a
 * conversion runs.
 */
#ifndef CORVANE_CHECKSUM_H
#define CORVANE_CHECKSUM_H

#include "corvane/corvane.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvaneChecksum {
    uint8_t md5[16];        /* offset 0 */
    uint64_t samples;       /* offset 16 */
    uint32_t crc32;         /* offset 24 */
    uint32_t sample_rate;   /* offset 28 */
    uint32_t channels;      /* offset 32 */
    uint32_t bits;          /* offset 36 */
    uint32_t decode_errors; /* offset 40 */
    uint32_t reserved;      /* offset 44: 0 */
} CorvaneChecksum;

#ifdef __cplusplus
static_assert(sizeof(CorvaneChecksum) == 48, "CorvaneChecksum size");
#else
_Static_assert(sizeof(CorvaneChecksum) == 48, "CorvaneChecksum size");
#endif

CORVANE_API uint32_t CORVANE_CDECL CorvaneChecksumFile(const char* path, CorvaneChecksum* out);

/* CorvaneFileSha256(path, sha256) fills sha256 (32 bytes) with the SHA-256
 * of the file's bytes, tags and all: what `sha256sum` prints. A file whose
 * tags changed keeps its audio's sums and loses this one. Returns CORVANE_OK,
 * or CORVANE_ERR_INPUT (path null, empty, missing or unreadable; sha256
 * null) and CORVANE_ERR_CODEC; sha256 is zeroed first. Safe from any thread. */
CORVANE_API uint32_t CORVANE_CDECL CorvaneFileSha256(const char* path, uint8_t* sha256);

/* CorvaneFlacHeaderMd5(path, md5) fills md5 (16 bytes) with the MD5 of the
 * samples that a FLAC file's STREAMINFO holds (`metaflac --show-md5sum`),
 * so that a caller can hold a file's decoded samples against it. Returns
 * CORVANE_OK; CORVANE_ERR_INPUT when path is no FLAC file that opens, or md5
 * is null; CORVANE_ERR_UNSUPPORTED_FORMAT when its encoder left the MD5 unset (zero).
 * md5 is zeroed first. Safe from any thread. */
CORVANE_API uint32_t CORVANE_CDECL CorvaneFlacHeaderMd5(const char* path, uint8_t* md5);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_CHECKSUM_H */
