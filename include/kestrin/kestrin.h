/*
 * Kestrin: audio extraction from DVD-Video discs and disc folders.
 *
 * The whole interface is 23 functions with 32-bit arguments. A host opens a
 * disc (Kestrin_Open, Kestrin_OpenFolder), scans it once (Kestrin_Scan), then
 * reads title records, looks up VOB positions and rips audio in any order,
 * and finally closes the handle (Kestrin_Close). Only the three control calls
 * (Kestrin_Stop, Kestrin_Pause, Kestrin_ReStart) may be made from another
 * thread while Kestrin_VobToAudio runs on the same handle. One rip at a time
 * per process.
 *
 * Records are copied whole into storage the host provides; their layouts are
 * fixed and checked below. The list fields inside them (chapters, cells,
 * audioTracks, subTitles) are 32-bit addresses. On a 64-bit build the library
 * keeps those lists below 4 GiB, so a host follows an address by
 * zero-extending it (KESTRIN_ADDR_TO_PTR). They stay valid until Kestrin_Close.
 *
 * A disc is a disc folder (the folder holding VIDEO_TS, or VIDEO_TS itself,
 * names matched regardless of case), an image file or a block device, opened
 * by its path or through a drive letter. Folders' VOB files are read by name;
 * images and devices are read through libdvdread, which decrypts CSS where
 * libdvdcss is installed. An encrypted stream that cannot be decrypted ends a
 * rip with KESTRIN_E_EXTRACT_ENCRYPTED.
 *
 * Results. The exports do not share one convention; each family keeps its
 * own:
 *   - Kestrin_Open, Kestrin_OpenFolder: a disc handle, or null.
 *   - Kestrin_Scan, Kestrin_Close, Kestrin_GetTitleInfo and the other
 *     ...Info queries, Kestrin_Stop, Kestrin_Pause, Kestrin_ReStart: 1 for
 *     done, 0 for refused (null handle or out pointer, number out of range).
 *   - Kestrin_GetTitleCount and the ...Count queries: the count (0 when
 *     refused). Kestrin_GetTitleVTSNum: the title set number, 0 for a title
 *     out of range, KESTRIN_E_VTSNUM_NO_DISC without a handle.
 *   - Kestrin_VOBLocate, Kestrin_VOBLocateTime, Kestrin_VobToAudio: a result
 *     code, KESTRIN_OK (0) for success; a rip may also return the converter's
 *     own code (CORVANE_ERR_*, corvane/corvane.h) unchanged. Two codes of a
 *     rip come with its file written: KESTRIN_E_EXTRACT_NEXT_FILE for audio
 *     short of a cut or missing VOB part, KESTRIN_E_RIP_DEST_TAKEN for a
 *     name taken while it ran. On Linux the
 *     converter (libcorvane.so.0) is loaded by the first rip, not before;
 *     when it cannot be, the rip returns KESTRIN_E_RIP_NO_CONVERTER.
 *   - Kestrin_GetTitleFramePerSecondInfo writes nothing and returns 0 for
 *     every call: read TitleInfo.framePerSecond instead.
 *
 * One rip per process: the progress callback and the extraction's state are
 * process-wide, so only one Kestrin_VobToAudio may run at a time in a
 * process, whatever the disc handle.
 *
 * This header compiles as C (C11) and as C++.
 */
#ifndef KESTRIN_KESTRIN_H
#define KESTRIN_KESTRIN_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KESTRIN_CALL __stdcall
#else
#define KESTRIN_CALL
#endif

#if defined(_WIN32)
/* The export table comes from the library's .def file alone: a dllexport
 * here as well would export every function a second time, decorated. */
#if defined(KESTRIN_BUILDING_LIBRARY)
#define KESTRIN_API
#else
#define KESTRIN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KESTRIN_API __attribute__((visibility("default")))
#else
#define KESTRIN_API
#endif

/* No exception leaves an export, running out of memory included. */
#ifdef __cplusplus
#define KESTRIN_NOEXCEPT noexcept
#else
#define KESTRIN_NOEXCEPT
#endif

#ifdef __cplusplus
#define KESTRIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#include <cstddef>
extern "C" {
#else
#include <stddef.h>
#define KESTRIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* An opened disc or disc folder. Null stands for no disc. */
typedef void *KESTRIN_DISC;

/* A list address inside a record. */
typedef uint32_t KESTRIN_ADDR32;
#define KESTRIN_ADDR_TO_PTR(type, addr) ((type *)(uintptr_t)(KESTRIN_ADDR32)(addr))

/* Every duration: hours, minutes, seconds, milliseconds / 4. Read as one
 * little-endian u32 it is h + m*256 + s*65536 + ms4*16777216. */
typedef struct PackedTime {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t milliseconds4;
} PackedTime;

typedef struct CellInfo {
    uint32_t cellLbaStart;    /* first sector of the cell */
    uint32_t cellLbaEnd;      /* last sector of the cell, inclusive */
    PackedTime duration;
} CellInfo;

typedef struct ChapterInfo {
    uint32_t flag;            /* always 1 */
    uint32_t index;           /* part-of-title number on the disc, 1-based; may skip */
    PackedTime duration;
    uint32_t titleLbaStart;   /* first sector of the chapter's first cell */
    uint32_t titleLbaEnd;     /* last sector of the chapter's last cell, inclusive */
    uint32_t cellCount;       /* cells of every angle included */
    KESTRIN_ADDR32 cells;     /* CellInfo list: the visited cells, walk order */
} ChapterInfo;

typedef struct TitleInfo {
    uint32_t flag;            /* 1 usable, 0 discarded by the scan */
    uint32_t index;           /* title number, 1-based */
    uint32_t vts;             /* video title set number */
    PackedTime duration;
    uint32_t titleLbaStart;   /* first sector of chapter 1 */
    uint32_t titleLbaEnd;     /* first sector after the title (exclusive) */
    int32_t iChapterCount;
    KESTRIN_ADDR32 chapters;  /* ChapterInfo list */
    uint32_t width;
    uint32_t height;
    uint8_t reserved40[8];
    uint32_t aspectWidth;     /* 4 or 16; 0 for a reserved value */
    uint32_t aspectHeight;    /* 3 or 9; 0 for a reserved value */
    uint8_t reserved56[16];
    double framePerSecond;    /* 29.97 NTSC, 25.0 otherwise */
    int32_t iAudioCount;
    KESTRIN_ADDR32 audioTracks; /* AudioTrackInfo list */
    int32_t iSubTitleCount;
    KESTRIN_ADDR32 subTitles; /* SubtitleInfo list */
} TitleInfo;

/* Codec numbers of AudioTrackInfo.codec. */
#define KESTRIN_CODEC_UNKNOWN 0
#define KESTRIN_CODEC_AC3 1
#define KESTRIN_CODEC_MPEG 2
#define KESTRIN_CODEC_LPCM 3
#define KESTRIN_CODEC_DTS 4

typedef struct AudioTrackInfo {
    uint32_t dwID;            /* 0xBD private stream 1 (AC-3, DTS, LPCM), 0xC0 MPEG audio */
    uint32_t dwSubID;         /* 0x80+s AC-3, 0x88+s DTS, 0xA0+s LPCM; 0xC0+s for MPEG audio */
    uint32_t channels;        /* channel code: the number of channels - 1 (5 for 5.1) */
    uint32_t sampleRate;      /* 48000, 96000, or 0 */
    uint32_t bitsPerSample;   /* LPCM: 16, 20 or 24 (from the IFO); 0 for other codecs */
    uint32_t codec;           /* KESTRIN_CODEC_* */
    uint8_t reserved24[4];
    char lang[1024];          /* not a language code: the description line "+n, Language (CODEC)",
                                 n the stream number, such as "+1, English (AC3)" */
    char lang_sample[1024];   /* the language's name, such as "English" */
    char iso[104];            /* ISO 639-2 code such as "eng", "und" when unknown */
} AudioTrackInfo;

typedef struct SubtitleInfo {
    uint32_t id;              /* 0x20 + sub-picture stream number */
    char lang[1024];          /* description line "+n, Language" */
    char iso6392[104];
} SubtitleInfo;

/* Where a located range lies: a VOB file path and a byte offset in it. */
typedef struct VobLocation {
    char szSour[260];
    uint32_t dwPos;
} VobLocation;

/* Progress: callback(1, record, 0); the record's second 32-bit word is the
 * percent. The record may be changed by the callee. */
typedef int(KESTRIN_CALL *KestrinProgressCallback)(uint32_t code, void *record, uint32_t value);

#define KESTRIN_PROGRESS_PERCENT 1
/* Once, at the end of an extraction that passed over damaged sectors or whose
 * audio falls more than a second short of the title or chapters (a damaged or
 * short VOB part, unreadable sectors), before the conversion: callback(2,
 * record, 0) with the record's words 0: 2, 1: sectors passed over as damaged,
 * 2: milliseconds of audio obtained (by the PTS of the packets taken), 3:
 * milliseconds expected (the records' durations), 4: the audio stream
 * (1-based) it is of. The rip goes on: the
 * output is shorter but valid; it returns 0 for damaged sectors, and
 * KESTRIN_E_EXTRACT_NEXT_FILE, whoever asked for the report, when a VOB
 * part is cut or missing. Never sent for a rip that
 * lacks nothing. Sent only to a host that asks for it: KESTRIN_SHORT_REPORT=1
 * in the process's environment (on Windows also the DWORD value
 * KESTRIN_SHORT_REPORT = 1 beside the trace switch "wind", in
 * HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwell\Debug), read once, before the first
 * rip that needs it. Other hosts get code 1 alone, as always. */
#define KESTRIN_PROGRESS_SHORT 2

/* Result codes. 0 is success. The low 16 bits group them: 0xB001 bad data,
 * 0xB002 bad arguments or range, 0xB004 file trouble, 0xB005 stopped. */
#define KESTRIN_OK 0x00000000u
/* Kestrin_GetTitleVTSNum */
#define KESTRIN_E_VTSNUM_NO_DISC 0x06D2B002u
/* Kestrin_VOBLocate */
#define KESTRIN_E_LOCATE_TITLE_END 0x0660B002u
#define KESTRIN_E_LOCATE_CHAPTER_END 0x0658B002u
/* The range starts beyond the VOB parts that exist (nothing written), or
 * runs on past the last one there is, a cut or missing last part: then the
 * records and *count are written as far as the parts go, the last record
 * ending where the last part does. */
#define KESTRIN_E_LOCATE_BEYOND_FILES 0x0671B002u
#define KESTRIN_E_LOCATE_BAD_ARGUMENT 0x0672B002u     /* null out pointer, title or chapter out of range */
#define KESTRIN_E_LOCATE_NO_MEMORY 0x0674B004u        /* memory ran out (also Kestrin_VOBLocateTime) */
/* Kestrin_VOBLocateTime */
#define KESTRIN_E_TIME_NO_DISC 0x06E0B002u
#define KESTRIN_E_TIME_NO_OUT 0x06E1B002u
/* Kept for hosts that test for them; no call returns them now. They stood
 * for a chapter record that could not be read while the playing times are
 * added up, and the look-up adds up only chapters it has just located,
 * whose records the scan made. */
#define KESTRIN_E_TIME_CHAPTER_INFO 0x070BB001u
#define KESTRIN_E_TIME_SHARE_INFO 0x0718B001u
/* Extraction (through Kestrin_VobToAudio) */
#define KESTRIN_E_STOPPED 0x05D2B005u
#define KESTRIN_E_STOPPED_WHILE_PAUSED 0x05DCB005u
#define KESTRIN_E_EXTRACT_NO_DEST 0x0669B002u
#define KESTRIN_E_EXTRACT_NO_TITLE 0x066AB002u
#define KESTRIN_E_EXTRACT_CHAPTER_ORDER 0x066BB002u
#define KESTRIN_E_EXTRACT_TITLE_RANGE 0x066CB002u     /* title number above the count, or a discarded title */
#define KESTRIN_E_EXTRACT_CHAPTER_RANGE 0x066DB002u   /* chapter number above the title's chapter count */
#define KESTRIN_E_EXTRACT_AUDIO_RANGE 0x066EB002u     /* audio stream number outside 1..count */
#define KESTRIN_E_EXTRACT_NO_AUDIO_ID 0x0683B001u
#define KESTRIN_E_EXTRACT_TITLE_END 0x06C9B002u       /* also a title of zero sectors */
#define KESTRIN_E_EXTRACT_CHAPTER_END 0x06A6B002u     /* also a chapter of zero sectors */
#define KESTRIN_E_EXTRACT_RANGE_END 0x06B5B002u       /* also a range of zero sectors or ending before its start */
#define KESTRIN_E_EXTRACT_BEYOND_FILES 0x06EAB002u
#define KESTRIN_E_EXTRACT_PATH_TOO_LONG 0x06EBB002u   /* the intermediate file name does not fit 260 bytes */
/* Two cases. A VOB part that the range runs on into cannot be opened, or
 * lies past part 10: the rip fails during the extraction, before the
 * conversion (its percent never passes 50), and leaves no file. Or, from
 * Kestrin_VobToAudio only, the range lacks sectors because a VOB part is
 * cut or missing: the rip goes on and writes the audio there is, a shorter
 * but valid file, under the destination's name (or the free one beside it)
 * after its percent has reached 100; a host that asks for the short report
 * (KESTRIN_PROGRESS_SHORT) learns from it how much audio the file holds. */
#define KESTRIN_E_EXTRACT_NEXT_FILE 0x073CB004u
#define KESTRIN_E_EXTRACT_WRITE 0x0740B004u           /* writing the intermediate file failed (disk full) */
#define KESTRIN_E_EXTRACT_UNKNOWN_CLASS 0x078DB001u
#define KESTRIN_E_EXTRACT_TOO_SHORT 0x079DB001u
#define KESTRIN_E_EXTRACT_ENCRYPTED 0x07C5B001u       /* the disc is encrypted (CSS): its sectors cannot be read
                                                       * without decryption; nothing is left behind */
/* Kestrin_VobToAudio */
/* The most bytes a destination path takes, its NUL included; the free name
 * written beside an existing file must fit too. */
#define KESTRIN_DEST_MAX 256
#define KESTRIN_E_RIP_NO_DISC 0x05B2B002u
#define KESTRIN_E_RIP_NO_DEST 0x05B3B002u
#define KESTRIN_E_RIP_CHAPTER_ORDER 0x05B4B002u
#define KESTRIN_E_RIP_NO_FOLDER 0x05BFB002u
#define KESTRIN_E_RIP_DEST_TOO_LONG 0x05C0B002u       /* destination or its free name does not fit 256 bytes,
                                                       * or (Windows) the files written beside it would not
                                                       * fit MAX_PATH: refused before the rip */
#define KESTRIN_E_RIP_NO_TEMP_FOLDER 0x05C1B004u      /* no private temporary folder could be made */
#define KESTRIN_E_RIP_DEST_NOT_FILE 0x05C2B002u       /* the destination exists and is not a regular file */
#define KESTRIN_E_RIP_NO_MEMORY 0x05C3B004u           /* memory ran out during the rip */
#define KESTRIN_E_RIP_BUSY 0x05C4B002u                /* another rip is running in this process: refused at
                                                       * once, nothing touched */
#define KESTRIN_E_RIP_NO_CONVERTER 0x05C5B004u        /* the audio converter library could not be loaded:
                                                       * refused at once, nothing touched */
/* The rip is complete, but another writer took the destination's name
 * while it ran: the file went to the first free name beside it ("_" before
 * the extension), nothing lost and nothing replaced. The trace line
 * "szDestNew=NAME" gives the name (a C++ host in the process gets it from
 * the engine). When the name was taken before the rip began, the rip
 * writes beside it the same way and returns KESTRIN_OK. It takes
 * precedence over the short-part KESTRIN_E_EXTRACT_NEXT_FILE. */
#define KESTRIN_E_RIP_DEST_TAKEN 0x05C6B004u

/* Disc session */
KESTRIN_API KESTRIN_DISC KESTRIN_CALL Kestrin_Open(uint32_t driveLetter) KESTRIN_NOEXCEPT;
KESTRIN_API KESTRIN_DISC KESTRIN_CALL Kestrin_OpenFolder(const char *path) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Close(KESTRIN_DISC disc) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Scan(KESTRIN_DISC disc, uint32_t reserved1, uint32_t reserved2,
                                               uint32_t reserved3, uint32_t reserved4) KESTRIN_NOEXCEPT;

/* Title queries: numbers are 1-based. */
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleCount(KESTRIN_DISC disc) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleInfo(KESTRIN_DISC disc, uint32_t iTitle, TitleInfo *out) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleDurationInfo(KESTRIN_DISC disc, uint32_t iTitle, uint32_t *out) KESTRIN_NOEXCEPT;
/* Writes two 32-bit words: the title's width, then its height. */
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleWidthHeightInfo(KESTRIN_DISC disc, uint32_t iTitle,
                                                                  uint32_t *widthHeight) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleFramePerSecondInfo(KESTRIN_DISC disc, uint32_t iTitle, void *out) KESTRIN_NOEXCEPT;
/* Writes two 32-bit words: the title's aspectWidth, then its aspectHeight. */
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleAspectInfo(KESTRIN_DISC disc, uint32_t iTitle, uint32_t *aspect) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleVTSNum(KESTRIN_DISC disc, uint32_t iTitle) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleChaptersCount(KESTRIN_DISC disc, uint32_t iTitle) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleChaptersInfo(KESTRIN_DISC disc, uint32_t iTitle, uint32_t iChapter,
                                                               ChapterInfo *out) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleAudioTracksCount(KESTRIN_DISC disc, uint32_t iTitle) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleAudioTracksInfo(KESTRIN_DISC disc, uint32_t iTitle, int32_t iTrack,
                                                                  AudioTrackInfo *out) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleSubtitlesCount(KESTRIN_DISC disc, uint32_t iTitle) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleSubtitlesInfo(KESTRIN_DISC disc, uint32_t iTitle,
                                                                uint32_t iSubtitle, SubtitleInfo *out) KESTRIN_NOEXCEPT;

/* VOB look-ups. records must have room for 10 entries; chapter 0 is the whole title.
 * For an image or a device, each VOB inside it is named IMAGE/VIDEO_TS/VTS_nn_p.VOB
 * (IMAGE the path it was opened on) and dwPos is the offset within that VOB, as for
 * a folder. */
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VOBLocate(KESTRIN_DISC disc, uint32_t iTitle, uint32_t iChapter,
                                                    uint32_t *count, VobLocation *records) KESTRIN_NOEXCEPT;
/* hms: hours, minutes, seconds from the start of the VOB file in which the target starts. */
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VOBLocateTime(KESTRIN_DISC disc, uint32_t iTitle, uint32_t iChapter,
                                                        uint8_t *hms) KESTRIN_NOEXCEPT;

/* Rip one audio stream of a title (dwChapterBegin 0) or of a chapter range into szDest.
 * avHeader is null or a CorvaneAvHeader, whose layout (tags, bitrate,
 * channels) is documented in the converter's header, corvane/corvane.h; the
 * rip hands it to the converter. An existing szDest is never overwritten: the
 * rip writes beside it, with "_" added before the extension until the name
 * is free (KESTRIN_E_RIP_DEST_TAKEN when that name was taken only while the
 * rip ran). */
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VobToAudio(KESTRIN_DISC disc, uint32_t dwIndexTitle, uint32_t dwChapterBegin,
                                                     uint32_t dwChapterEnd, uint32_t dwIndexAudioCode,
                                                     const char *szDest, void *avHeader,
                                                     KestrinProgressCallback progress, uint32_t value) KESTRIN_NOEXCEPT;

/* Job control, callable from another thread while a rip runs. */
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Stop(KESTRIN_DISC disc) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Pause(KESTRIN_DISC disc) KESTRIN_NOEXCEPT;
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_ReStart(KESTRIN_DISC disc) KESTRIN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

/* The layouts are part of the interface: every size and offset is fixed. */
KESTRIN_STATIC_ASSERT(sizeof(PackedTime) == 4, "PackedTime size");
KESTRIN_STATIC_ASSERT(sizeof(CellInfo) == 12, "CellInfo size");
KESTRIN_STATIC_ASSERT(offsetof(CellInfo, cellLbaEnd) == 4, "CellInfo.cellLbaEnd");
KESTRIN_STATIC_ASSERT(offsetof(CellInfo, duration) == 8, "CellInfo.duration");
KESTRIN_STATIC_ASSERT(sizeof(ChapterInfo) == 28, "ChapterInfo size");
KESTRIN_STATIC_ASSERT(offsetof(ChapterInfo, index) == 4, "ChapterInfo.index");
KESTRIN_STATIC_ASSERT(offsetof(ChapterInfo, duration) == 8, "ChapterInfo.duration");
KESTRIN_STATIC_ASSERT(offsetof(ChapterInfo, titleLbaStart) == 12, "ChapterInfo.titleLbaStart");
KESTRIN_STATIC_ASSERT(offsetof(ChapterInfo, titleLbaEnd) == 16, "ChapterInfo.titleLbaEnd");
KESTRIN_STATIC_ASSERT(offsetof(ChapterInfo, cellCount) == 20, "ChapterInfo.cellCount");
KESTRIN_STATIC_ASSERT(offsetof(ChapterInfo, cells) == 24, "ChapterInfo.cells");
KESTRIN_STATIC_ASSERT(sizeof(TitleInfo) == 96, "TitleInfo size");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, index) == 4, "TitleInfo.index");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, vts) == 8, "TitleInfo.vts");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, duration) == 12, "TitleInfo.duration");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, titleLbaStart) == 16, "TitleInfo.titleLbaStart");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, titleLbaEnd) == 20, "TitleInfo.titleLbaEnd");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, iChapterCount) == 24, "TitleInfo.iChapterCount");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, chapters) == 28, "TitleInfo.chapters");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, width) == 32, "TitleInfo.width");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, height) == 36, "TitleInfo.height");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, reserved40) == 40, "TitleInfo.reserved40");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, aspectWidth) == 48, "TitleInfo.aspectWidth");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, aspectHeight) == 52, "TitleInfo.aspectHeight");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, reserved56) == 56, "TitleInfo.reserved56");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, framePerSecond) == 72, "TitleInfo.framePerSecond");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, iAudioCount) == 80, "TitleInfo.iAudioCount");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, audioTracks) == 84, "TitleInfo.audioTracks");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, iSubTitleCount) == 88, "TitleInfo.iSubTitleCount");
KESTRIN_STATIC_ASSERT(offsetof(TitleInfo, subTitles) == 92, "TitleInfo.subTitles");
KESTRIN_STATIC_ASSERT(sizeof(AudioTrackInfo) == 2180, "AudioTrackInfo size");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, dwSubID) == 4, "AudioTrackInfo.dwSubID");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, channels) == 8, "AudioTrackInfo.channels");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, sampleRate) == 12, "AudioTrackInfo.sampleRate");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, bitsPerSample) == 16, "AudioTrackInfo.bitsPerSample");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, codec) == 20, "AudioTrackInfo.codec");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, lang) == 28, "AudioTrackInfo.lang");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, lang_sample) == 1052, "AudioTrackInfo.lang_sample");
KESTRIN_STATIC_ASSERT(offsetof(AudioTrackInfo, iso) == 2076, "AudioTrackInfo.iso");
KESTRIN_STATIC_ASSERT(sizeof(SubtitleInfo) == 1132, "SubtitleInfo size");
KESTRIN_STATIC_ASSERT(offsetof(SubtitleInfo, lang) == 4, "SubtitleInfo.lang");
KESTRIN_STATIC_ASSERT(offsetof(SubtitleInfo, iso6392) == 1028, "SubtitleInfo.iso6392");
KESTRIN_STATIC_ASSERT(sizeof(VobLocation) == 264, "VobLocation size");
KESTRIN_STATIC_ASSERT(offsetof(VobLocation, dwPos) == 260, "VobLocation.dwPos");

/* Result texts. kestrin_result_text(code) is one line in plain words for a
 * result code of this header: the meaning of each KESTRIN_E_* code, and for
 * a code it does not know the kind of trouble its low 16 bits name. Header
 * only (nothing is exported for it); the text is static and never null. A
 * rip may also return the converter's codes (CORVANE_ERR_*): they come out
 * as "unknown error" here, and corvane/corvane.h says what they mean. */
static inline const char *kestrin_result_text(uint32_t code) {
    switch (code) {
    case KESTRIN_OK:
        return "done";
    case KESTRIN_E_VTSNUM_NO_DISC:
    case KESTRIN_E_TIME_NO_DISC:
    case KESTRIN_E_RIP_NO_DISC:
        return "no disc";
    case KESTRIN_E_LOCATE_TITLE_END:
    case KESTRIN_E_EXTRACT_TITLE_END:
        return "the title has no sectors on the disc";
    case KESTRIN_E_LOCATE_CHAPTER_END:
    case KESTRIN_E_EXTRACT_CHAPTER_END:
        return "the chapter has no sectors on the disc";
    case KESTRIN_E_LOCATE_BEYOND_FILES:
    case KESTRIN_E_EXTRACT_BEYOND_FILES:
        return "the range lies beyond the title set's VOB files (a VOB file is missing)";
    case KESTRIN_E_LOCATE_BAD_ARGUMENT:
        return "title or chapter out of range";
    case KESTRIN_E_LOCATE_NO_MEMORY:
        return "out of memory";
    case KESTRIN_E_TIME_NO_OUT:
        return "no place for the time";
    case KESTRIN_E_TIME_CHAPTER_INFO:
    case KESTRIN_E_TIME_SHARE_INFO:
        return "a chapter record could not be read";
    case KESTRIN_E_STOPPED:
        return "stopped";
    case KESTRIN_E_STOPPED_WHILE_PAUSED:
        return "stopped while paused";
    case KESTRIN_E_EXTRACT_NO_DEST:
        return "no intermediate file name";
    case KESTRIN_E_EXTRACT_NO_TITLE:
        return "the title has no record on this disc";
    case KESTRIN_E_EXTRACT_CHAPTER_ORDER:
    case KESTRIN_E_RIP_CHAPTER_ORDER:
        return "the first chapter comes after the last";
    case KESTRIN_E_EXTRACT_TITLE_RANGE:
        return "title out of range, or a title the scan discarded";
    case KESTRIN_E_EXTRACT_CHAPTER_RANGE:
        return "chapter out of range";
    case KESTRIN_E_EXTRACT_AUDIO_RANGE:
        return "no such audio stream";
    case KESTRIN_E_EXTRACT_NO_AUDIO_ID:
        return "the audio stream has no usable stream id";
    case KESTRIN_E_EXTRACT_RANGE_END:
        return "the chapter range has no sectors on the disc";
    case KESTRIN_E_EXTRACT_PATH_TOO_LONG:
        return "the temporary file name is too long";
    case KESTRIN_E_EXTRACT_NEXT_FILE:
        return "VOB file missing or unreadable";
    case KESTRIN_E_EXTRACT_WRITE:
        return "writing the temporary file failed (disk full?)";
    case KESTRIN_E_EXTRACT_UNKNOWN_CLASS:
        return "the audio stream's codec is not supported";
    case KESTRIN_E_EXTRACT_TOO_SHORT:
        return "the audio stream holds too little data in this range";
    case KESTRIN_E_EXTRACT_ENCRYPTED:
        return "the disc is encrypted (CSS); its sectors cannot be read without decryption: rip from the drive or an image "
               "with libdvdcss installed, or from a decrypted copy";
    case KESTRIN_E_RIP_NO_DEST:
        return "no destination file";
    case KESTRIN_E_RIP_NO_FOLDER:
        return "the destination names no folder";
    case KESTRIN_E_RIP_DEST_TOO_LONG:
        return "the destination path is too long (255 bytes at most, free name included)";
    case KESTRIN_E_RIP_NO_TEMP_FOLDER:
        return "no private temporary folder (check TMPDIR)";
    case KESTRIN_E_RIP_DEST_NOT_FILE:
        return "the destination exists and is not a regular file";
    case KESTRIN_E_RIP_BUSY:
        return "another rip is running in this process";
    case KESTRIN_E_RIP_NO_CONVERTER:
        return "the audio converter library could not be loaded (is libcorvane installed?)";
    case KESTRIN_E_RIP_DEST_TAKEN:
        return "done, but the destination's name was taken meanwhile: the file has the free name beside it";
    case KESTRIN_E_RIP_NO_MEMORY:
        return "memory ran out during the rip";
    default:
        break;
    }
    switch (code & 0xFFFFu) {
    case 0xB001u:
        return "damaged or unexpected disc data";
    case 0xB002u:
        return "bad argument or out of range";
    case 0xB004u:
        return "file error";
    case 0xB005u:
        return "stopped";
    default:
        return "unknown error";
    }
}

#endif
