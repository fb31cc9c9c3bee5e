// The extraction engine alone, as a whole process, for rip_bench.py: opens
// and scans a disc folder, then extracts one audio stream of a whole title
// into an intermediate file (no conversion).
//
//   rip_engine DISC TITLE AUDIO OUT
//
// OUT gets the codec's extension in place of its own, as in a rip.
#include <kestrin/kestrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/session.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DISC TITLE AUDIO OUT\n", argv[0]);
        return 2;
    }
    KESTRIN_DISC disc = Kestrin_OpenFolder(argv[1]);
    if (!disc || Kestrin_Scan(disc, 0, 0, 0, 0) == 0) {
        std::fprintf(stderr, "cannot open or scan %s\n", argv[1]);
        return 1;
    }
    char out[260] = {};
    if (std::strlen(argv[4]) >= sizeof out) return 2;
    std::strcpy(out, argv[4]);
    const uint32_t result = SessionOf(disc)->Kestrin_VobExtractAudio(
        static_cast<uint32_t>(std::atoi(argv[2])), 0, 0, static_cast<uint32_t>(std::atoi(argv[3])), out, nullptr);
    Kestrin_Close(disc);
    if (result != 0) std::fprintf(stderr, "extraction failed: %08x\n", result);
    return result == 0 ? 0 : 1;
}
