/*
 * corvane: converts one intermediate audio elementary stream into the
 * user's destination file.
 *
 * Offers five plain C functions (with CorvaneChecksumFile of
 * corvane/checksum.h, the only symbols libcorvane.so exports):
 *   AudioConvert  - convert source -> destination, blocking until done
 *   AudioConvertChapters - convert a title's chapter files as one stream,
 *                   into one file per chapter or one file with chapter marks
 *   AudioStop     - end the running conversion (from another thread)
 *   AudioPause    - hold the running conversion
 *   AudioReStart  - let a held conversion continue
 *
 * One conversion through these functions runs at a time per process; the
 * control functions act on that one. Conversions side by side, each
 * stopped and paused through a control object of its caller's
 * (CorvaneControlCreate, AudioConvertControlled), never take that one's
 * place.
 */
#ifndef CORVANE_CORVANE_H
#define CORVANE_CORVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define CORVANE_CALL __stdcall /* callee removes arguments */
#define CORVANE_CDECL __cdecl  /* caller removes arguments */
#else
#define CORVANE_CALL
#define CORVANE_CDECL
#endif

#if defined(_WIN32)
/* Exported through the library's .def file alone (see kestrin.h). */
#if defined(CORVANE_BUILDING_LIBRARY)
#define CORVANE_API
#else
#define CORVANE_API __declspec(dllimport)
#endif
#else
#define CORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes of AudioConvert ----------------------------------------
 * The low 16 bits never collide with 0xB001/0xB002/0xB004/0xB005, which the
 * rip library uses for its own results. */
#define CORVANE_OK 0u
/* Source missing, unreadable, not the codec its extension names, or holds no
 * decodable audio; also a null/empty source path. */
#define CORVANE_ERR_INPUT 0x00C0A001u
/* Destination extension unknown, no encoder for it in this FFmpeg build, or
 * the requested channel count (CorvaneAvHeader.channels > 8) is impossible. */
#define CORVANE_ERR_UNSUPPORTED_FORMAT 0x00C0A002u
/* The decoder or encoder failed or refused its settings (for example a
 * bitrate the encoder does not offer). */
#define CORVANE_ERR_CODEC 0x00C0A003u
/* The destination (or the temporary file beside it) cannot be created,
 * written or renamed into place; also a null/empty destination path. */
#define CORVANE_ERR_OUTPUT 0x00C0A004u
/* AudioStop ended the conversion. */
#define CORVANE_ERR_STOPPED 0x00C0A005u
/* Another AudioConvert is already running in this process (including a call
 * made from inside the progress callback). */
#define CORVANE_ERR_BUSY 0x00C0A006u

/* ---- Progress callback ---------------------------------------------------
 * Called on the converting thread as progress(CORVANE_PROGRESS_CODE, record, 0)
 * where record points to CORVANE_PROGRESS_RECORD_WORDS uint32_t words:
 *   record[0] = 1, record[1] = percent done (0..100), the rest 0.
 * It is called once for every whole percent from 0 to 100 in order (100 only
 * when the conversion succeeded). The callee may scribble on the record; it
 * is refilled before every call. The return value is ignored. */
#define CORVANE_PROGRESS_CODE 1u
#define CORVANE_PROGRESS_RECORD_WORDS 8
typedef int(CORVANE_CALL* CorvaneProgressFn)(uint32_t code, void* record, uint32_t value);

/* ---- avHeader ------------------------------------------------------------
 * Optional settings for one conversion. bitrate_kbps and channels are always
 * read (the rip library also reads them, at byte offsets 2860 and 2864).
 * Everything else is only used when magic == CORVANE_AVHEADER_MAGIC:
 *   version >= 1: track_number, total_tracks, language, album, title;
 *   version >= 2: bits_per_sample and the tag list after the record.
 * Version 1 headers stay valid: their reserved bytes are zero, which means
 * "default depth, no further tags" in version 2.
 * Tags go into flac, ogg, opus, mp3, m4a and wav files (ac3, dts and mp2
 * carry none). The track number is written the way each container keeps
 * it: TRACKNUMBER=n and TRACKTOTAL=N in Vorbis comments (flac, ogg, opus),
 * TRCK "n/N" in ID3v2 (mp3), trkn in MP4 (m4a), ITRK "n/N" in WAV's LIST
 * INFO chunk. Text fields are UTF-8 and end at the first NUL or at the end
 * of the field, whichever comes first.
 *
 * Layout (little-endian 32-bit words, byte offsets):
 *      0 magic            4 version          8 track_number    12 total_tracks
 *     16 language[4]     20 album[1024]   1044 title[1024]
 *   2068 bits_per_sample (v2)  2072 tag_list_bytes (v2)  2076 reserved[784]
 *   2860 bitrate_kbps  2864 channels
 *   2868 tag list (v2): tag_list_bytes bytes right after the record, so a
 *        host that sets tag_list_bytes allocates the record and the list
 *        as one block. The list is a run of "KEY=VALUE" texts, each ended
 *        by a NUL; an empty text or the end of the list ends it. KEY is
 *        matched regardless of case: ARTIST, ALBUM_ARTIST, DATE, GENRE,
 *        COMMENT (and TITLE, ALBUM, which override the fields above) are
 *        written as the container's own fields for them (ID3v2 COMM for
 *        the comment); any other key is written as a free tag where the
 *        container has them (Vorbis comments, ID3v2 TXXX; m4a keeps only
 *        the named fields, wav only title, album, track, artist, date,
 *        genre and comment: INAM, IPRD, ITRK, IART, ICRD, IGNR, ICMT). */
#define CORVANE_AVHEADER_MAGIC 0x48415643u /* "CVAH" in little-endian bytes */
#define CORVANE_AVHEADER_VERSION 2u
#define CORVANE_TAG_TEXT_BYTES 1024
/* Upper bound of tag_list_bytes; a larger value is taken as no list. */
#define CORVANE_TAG_LIST_MAX_BYTES (1u << 20)

typedef struct CorvaneAvHeader {
    uint32_t magic;         /* offset 0: CORVANE_AVHEADER_MAGIC if tags are set */
    uint32_t version;       /* offset 4: CORVANE_AVHEADER_VERSION */
    uint32_t track_number;  /* offset 8: 1-based; 0 = no track tag */
    uint32_t total_tracks;  /* offset 12: 0 = unknown */
    char language[4];       /* offset 16: ISO 639-2 code ("eng"); other text is ignored */
    char album[CORVANE_TAG_TEXT_BYTES]; /* offset 20 */
    char title[CORVANE_TAG_TEXT_BYTES]; /* offset 1044 */
    /* offset 2068: sample depth of wav and flac results, 16 or 24; 0 = 24
     * for decoded AC-3, DTS and MPEG audio, and the source's own depth for
     * LPCM (16, or 24 for 20- and 24-bit). Other values count as 0. */
    uint32_t bits_per_sample;
    /* offset 2072: bytes of the tag list that follows the record; 0 = none. */
    uint32_t tag_list_bytes;
    uint8_t reserved[784];  /* offset 2076: zero */
    /* offset 2860: target bitrate of lossy encoders in kbit/s; 0 = encoder
     * default. Ignored by wav and flac. */
    uint32_t bitrate_kbps;
    /* offset 2864: output channel count 1..8 (down- or up-mixed); 0 = the
     * source's count, reduced to what the encoder can carry (mp3/mp2: 2,
     * ac3/dts: 6). */
    uint32_t channels;
} CorvaneAvHeader;

#if defined(__cplusplus)
#define CORVANE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CORVANE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define CORVANE_STATIC_ASSERT(cond, msg)
#endif
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, magic) == 0, "magic offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, version) == 4, "version offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, track_number) == 8, "track_number offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, total_tracks) == 12, "total_tracks offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, language) == 16, "language offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, album) == 20, "album offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, title) == 1044, "title offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, bits_per_sample) == 2068, "bits_per_sample offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, tag_list_bytes) == 2072, "tag_list_bytes offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, reserved) == 2076, "reserved offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, bitrate_kbps) == 2860, "bitrate_kbps offset");
CORVANE_STATIC_ASSERT(offsetof(CorvaneAvHeader, channels) == 2864, "channels offset");
CORVANE_STATIC_ASSERT(sizeof(CorvaneAvHeader) == 2868, "CorvaneAvHeader size");

/* ---- Functions -----------------------------------------------------------
 *
 * AudioConvert: converts `source` into `destination`; returns when the
 * conversion has ended, CORVANE_OK or one of the codes above.
 *   source      - intermediate file; its extension (any case) names the codec:
 *                 "ac3", "dts", "mp2" (MPEG audio layers 1-3), "wav" (LPCM).
 *   destination - output path; its extension (any case) picks the format:
 *                 .wav .flac .mp3 .ogg (Vorbis) .opus .m4a (AAC), and .ac3
 *                 .dts .mp2, which copy the stream unchanged when the source
 *                 already has that codec (any MPEG audio layer for .mp2) and
 *                 avHeader asks for no other bitrate or channel count, and
 *                 re-encode otherwise. wav and flac are written at the
 *                 depth avHeader's bits_per_sample names (see there).
 *                 The file is written to a temporary name beside it and
 *                 renamed into place only on success, and only when
 *                 nothing of that name exists by then: an existing one is
 *                 never replaced (CORVANE_ERR_OUTPUT). On any failure no
 *                 destination appears and an existing one is left untouched.
 *   avHeader    - null or a CorvaneAvHeader.
 *   progress    - null or the progress callback described above.
 *   value       - quality level 1..10 (10 = best) for variable-bitrate
 *                 encoding when avHeader sets no bitrate: mp3 (level 10 is
 *                 VBR -V0, level 1 is -V9) and ogg (Vorbis quality = level).
 *                 0 = encoder default; values above 10 count as 10; other
 *                 formats ignore it.
 *
 * AudioStop / AudioPause / AudioReStart: safe to call from any thread at any
 * time; they take effect within a few milliseconds. Each returns 1 when a
 * conversion was running and got the request, 0 when none runs (then the
 * call does nothing, so a stale request never reaches a later conversion).
 * A paused conversion waits until AudioReStart or AudioStop; AudioStop makes
 * AudioConvert return CORVANE_ERR_STOPPED, paused or not.
 *
 * FFmpeg's own log output is silenced; set the environment variable
 * CORVANE_LOG=1 (info) or CORVANE_LOG=2 (debug) to see it.
 */
CORVANE_API uint32_t CORVANE_CDECL AudioConvert(const char* source, const char* destination,
                                                void* avHeader, CorvaneProgressFn progress,
                                                uint32_t value);
/* ---- Chapters decoded as one stream ---------------------------------------
 * AudioConvertChapters converts the chapter intermediates of one title
 * (sources, in playing order, all of one codec as AudioConvert reads them)
 * as one continuous stream: one demuxer after the other feeds one decoder,
 * so the audio equals that of the whole title's intermediate converted by
 * AudioConvert, sample for sample for wav and flac. Lapped transforms
 * (AC-3, DTS, MPEG audio) make that impossible chapter by chapter.
 *   destination_count == source_count: one file per chapter. A file holds
 *     the samples decoded from its chapter's frames (with chapter_cuts,
 *     those from its cut to the next), so the files joined equal the whole
 *     stream. Lossy files carry their encoder delay and padding (LAME/Xing
 *     header, Opus pre-skip, MP4 edit list at the sample rate and
 *     iTunSMPB), so gapless players join them without a gap. Each file is
 *     finished when its audio ends, so one encoder is open at a time.
 *   destination_count == 1: one file with a chapter mark where each source
 *     begins, or at each cut (Vorbis CHAPTER001=HH:MM:SS.mmm with
 *     CHAPTER001NAME for flac/ogg/opus, ID3v2 CHAP for mp3, MP4 chapters
 *     for m4a; wav carries none), titled chapter_titles[i] or
 *     "Chapter i+1".
 * All destinations share one extension. The settings (bitrate, channels,
 * depth) come from av_headers[0]; each file's tags from its own header.
 * Files appear only once all of them are complete; on failure none does.
 * Progress, value, results and the control functions are AudioConvert's. */
typedef struct CorvaneChapterJob {
    uint32_t source_count;               /* at least 1 */
    const char* const* sources;
    uint32_t destination_count;          /* source_count or 1 */
    const char* const* destinations;
    void* const* av_headers;             /* destination_count entries, or null; entries may be null */
    const char* const* chapter_titles;   /* source_count entries, or null; entries may be null */
    /* out, may be null: source_count entries, the first sample of each
     * chapter counted from the start of the stream, at sample_rate; for
     * decoded results with chapter_cuts, the samples cut at (entry 0 is
     * then always 0, and each entry at least the one before it) */
    uint64_t* chapter_starts;
    uint32_t sample_rate;                /* out: the results' sample rate */
    /* in, may be null: source_count entries, where each chapter begins, in
     * 90 kHz ticks counted from the presentation time of the first sample of
     * sources[0] (entry 0 is normally 0 or a little below). When given,
     * decoded outputs and chapter marks cut at round(chapter_cuts[i] *
     * sample_rate / 90000) samples instead of where each source's first
     * frame begins; stream copies stay whole frames. An entry 0 above 0
     * leaves out the audio before it: decoded outputs start at that sample,
     * stream copies at the frame that plays most of its samples after it;
     * chapter_starts and marks then count from there. */
    const int64_t* chapter_cuts;
    /* in, may be null (and is ignored without chapter_cuts): where the last
     * chapter ends, on chapter_cuts' count; the audio from there on is left
     * out in the same way. */
    const int64_t* chapter_end;
} CorvaneChapterJob;

CORVANE_API uint32_t CORVANE_CDECL AudioConvertChapters(CorvaneChapterJob* job, CorvaneProgressFn progress,
                                                        uint32_t value);
CORVANE_API uint32_t CORVANE_CALL AudioStop(void);
CORVANE_API uint32_t CORVANE_CALL AudioPause(void);
CORVANE_API uint32_t CORVANE_CALL AudioReStart(void);

/* ---- Conversions side by side ---------------------------------------------
 * A control object belongs to its caller, who may run any number of
 * conversions at once in one process, each with its own control, on
 * threads of its own. CorvaneControlCreate gives a new one (null when
 * memory ran out); Stop, Pause and Restart act on it from any thread at any
 * time, before, during or after the conversion that uses it: a stop asked
 * for before the conversion starts makes it stop at once, and a stop is
 * final. CorvaneControlDestroy frees it once no conversion uses it (null is
 * allowed).
 *
 * AudioConvertControlled is AudioConvert, with the same arguments, checks,
 * files and results, controlled through control (required: null gives
 * CORVANE_ERR_INPUT) rather than by AudioStop, AudioPause and AudioReStart,
 * and never CORVANE_ERR_BUSY. percent (may be null) is called on the
 * converting thread as percent(context, n) once for every whole percent n
 * from 0 to 100 in order (100 only on success).
 *
 * AudioConvertChaptersControlled is AudioConvertChapters in the same way:
 * the same job, files, marks and results, through control and percent. */
typedef struct CorvaneControl CorvaneControl;
typedef void(CORVANE_CDECL* CorvanePercentFn)(void* context, uint32_t percent);

CORVANE_API CorvaneControl* CORVANE_CDECL CorvaneControlCreate(void);
CORVANE_API void CORVANE_CDECL CorvaneControlStop(CorvaneControl* control);
CORVANE_API void CORVANE_CDECL CorvaneControlPause(CorvaneControl* control);
CORVANE_API void CORVANE_CDECL CorvaneControlRestart(CorvaneControl* control);
CORVANE_API void CORVANE_CDECL CorvaneControlDestroy(CorvaneControl* control);
CORVANE_API uint32_t CORVANE_CDECL AudioConvertControlled(const char* source, const char* destination,
                                                          void* avHeader, CorvanePercentFn percent,
                                                          void* context, uint32_t value,
                                                          CorvaneControl* control);
CORVANE_API uint32_t CORVANE_CDECL AudioConvertChaptersControlled(CorvaneChapterJob* job,
                                                                  CorvanePercentFn percent, void* context,
                                                                  uint32_t value, CorvaneControl* control);

/* ---- What it is built on --------------------------------------------------
 * CorvaneLibraryVersions: the libraries the converter runs on and their
 * versions, one per line as "name version\n" (FFmpeg's release, then
 * libavformat, libavcodec, libavutil and libswresample as major.minor.micro),
 * for logs that record how a file was made. The text is the converter's
 * own and lives as long as the process; never null. */
CORVANE_API const char* CORVANE_CDECL CorvaneLibraryVersions(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_CORVANE_H */
