/*
 * A small host of libkestrin: opens a disc folder, scans it, lists its
 * titles and audio streams, and rips the first audio stream of the longest
 * title into OUT with progress on standard error, and says so when the rip
 * comes out short (a damaged disc).
 *
 *   rip_example DISC OUT.flac
 *
 * Build: cc rip_example.c $(pkg-config --cflags --libs kestrin)
 */
#include <kestrin/kestrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <direct.h>
#define getcwd _getcwd
#else
#include <unistd.h>
#endif

/* The library wants a destination with its folder: a bare "out.flac" is
 * refused (KESTRIN_E_RIP_NO_FOLDER), so a relative name goes under the
 * current folder. */
static int absolute_destination(const char *name, char *out, size_t size) {
#ifdef _WIN32
    const int absolute = name[0] == '\\' || name[0] == '/' || (name[0] && name[1] == ':');
    const char separator = '\\';
#else
    const int absolute = name[0] == '/';
    const char separator = '/';
#endif
    if (absolute) return snprintf(out, size, "%s", name) < (int)size;
    char folder[KESTRIN_DEST_MAX];
    if (!getcwd(folder, sizeof folder)) return 0;
    return snprintf(out, size, "%s%c%s", folder, separator, name) < (int)size;
}

static unsigned seconds_of(PackedTime t) { return (t.hours * 60u + t.minutes) * 60u + t.seconds; }

static int KESTRIN_CALL on_progress(uint32_t code, void *record, uint32_t value) {
    (void)value;
    if (code == KESTRIN_PROGRESS_PERCENT && record) {
        const uint32_t percent = ((const uint32_t *)record)[1];
        if (percent % 10 == 0) fprintf(stderr, "progress %u%%\n", percent);
    }
    if (code == KESTRIN_PROGRESS_SHORT && record) {
        const uint32_t *words = (const uint32_t *)record;
        fprintf(stderr, "short rip: %u of %u ms, %u damaged sectors passed over\n", words[2], words[3], words[1]);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: rip_example DISC OUT.flac\n");
        return 2;
    }
    char destination[KESTRIN_DEST_MAX];
    if (!absolute_destination(argv[2], destination, sizeof destination)) {
        fprintf(stderr, "destination too long: %s\n", argv[2]);
        return 2;
    }
    /* Short rips are reported only to hosts that ask, before the first rip. */
#ifdef _WIN32
    _putenv("KESTRIN_SHORT_REPORT=1");
#else
    setenv("KESTRIN_SHORT_REPORT", "1", 1);
#endif
    KESTRIN_DISC disc = Kestrin_OpenFolder(argv[1]);
    if (!disc) {
        fprintf(stderr, "not a DVD-Video folder: %s\n", argv[1]);
        return 1;
    }
    Kestrin_Scan(disc, 0, 0, 0, 0); /* returns 1: the queries and the control calls return 1 for done */

    uint32_t longest = 0, longest_seconds = 0;
    const uint32_t titles = Kestrin_GetTitleCount(disc);
    for (uint32_t t = 1; t <= titles; ++t) {
        TitleInfo info;
        if (!Kestrin_GetTitleInfo(disc, t, &info) || !info.flag) {
            printf("title %u: discarded\n", t);
            continue;
        }
        printf("title %u: %u s, %u audio streams\n", t, seconds_of(info.duration), (unsigned)info.iAudioCount);
        for (int32_t a = 1; a <= info.iAudioCount; ++a) {
            AudioTrackInfo audio;
            if (Kestrin_GetTitleAudioTracksInfo(disc, t, a, &audio))
                printf("  stream %d: %s, %u channels, %u Hz\n", (int)a, audio.iso, audio.channels + 1,
                       audio.sampleRate);
        }
        if (seconds_of(info.duration) > longest_seconds) {
            longest = t;
            longest_seconds = seconds_of(info.duration);
        }
    }
    if (!longest) {
        Kestrin_Close(disc);
        fprintf(stderr, "no usable title\n");
        return 1;
    }
    /* The rip returns a result code: 0 for success. */
    const uint32_t result = Kestrin_VobToAudio(disc, longest, 0, 0, 1, destination, NULL, on_progress, 0);
    Kestrin_Close(disc);
    if (result != KESTRIN_OK) {
        fprintf(stderr, "rip failed: 0x%08X\n", result);
        return 1;
    }
    printf("ripped title %u to %s\n", longest, destination);
    return 0;
}
