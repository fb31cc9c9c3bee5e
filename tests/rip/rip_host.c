/* A minimal library host for the process tests: opens a disc folder, scans
 * it, rips one audio stream of a whole title and prints the result code.
 * It sets no TMPDIR of its own, as many hosts do not.
 * Usage: rip_host DISC TITLE AUDIO DEST */
#include <kestrin/kestrin.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    KESTRIN_DISC disc = Kestrin_OpenFolder(argv[1]);
    if (!disc || Kestrin_Scan(disc, 0, 0, 0, 0) != 1) return 3;
    uint32_t result = Kestrin_VobToAudio(disc, (uint32_t)atoi(argv[2]), 0, 0, (uint32_t)atoi(argv[3]), argv[4],
                                         NULL, NULL, 0);
    printf("%08X\n", result);
    Kestrin_Close(disc);
    return 0;
}
