// One AudioConvert as a whole process, for benches that time the converter
// the way they time ffmpeg and flac: convert_one SOURCE DESTINATION.
#include <cstdio>

#include "corvane/corvane.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    const uint32_t result = AudioConvert(argv[1], argv[2], nullptr, nullptr, 0);
    if (result != CORVANE_OK) std::fprintf(stderr, "AudioConvert: 0x%08x\n", result);
    return result == CORVANE_OK ? 0 : 1;
}
