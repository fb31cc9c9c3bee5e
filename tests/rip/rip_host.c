/* A minimal library host for the process tests: opens a disc folder, scans
 * it, rips one audio stream of a whole title and prints the result code.
 * It sets no TMPDIR of its own, as many hosts do not. With a fifth argument
 * it also prints "short" once if its progress callback got the short-rip
 * report (code 2), "other" if it got any code but 1 and 2, and "top=N",
 * the highest percent it got.
 * Usage: rip_host DISC TITLE AUDIO DEST [codes] */
#include <kestrin/kestrin.h>
#include <stdio.h>
#include <stdlib.h>

static int g_short = 0;
static int g_other = 0;
static uint32_t g_top = 0;

static int KESTRIN_CALL Progress(uint32_t code, void* record, uint32_t value) {
    (void)value;
    if (code == KESTRIN_PROGRESS_SHORT) g_short = 1;
    else if (code != KESTRIN_PROGRESS_PERCENT) g_other = 1;
    else if (((const uint32_t*)record)[1] > g_top) g_top = ((const uint32_t*)record)[1];
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 2;
    KESTRIN_DISC disc = Kestrin_OpenFolder(argv[1]);
    if (!disc || Kestrin_Scan(disc, 0, 0, 0, 0) != 1) return 3;
    uint32_t result = Kestrin_VobToAudio(disc, (uint32_t)atoi(argv[2]), 0, 0, (uint32_t)atoi(argv[3]), argv[4],
                                         NULL, argc == 6 ? Progress : NULL, 0);
    printf("%08X\n", result);
    if (g_short) printf("short\n");
    if (g_other) printf("other\n");
    if (argc == 6) printf("top=%u\n", (unsigned)g_top);
    Kestrin_Close(disc);
    return 0;
}
