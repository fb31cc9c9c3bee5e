// The extraction engine alone, as a whole process, for rip_bench.py: opens
// and scans a disc folder, then extracts one audio stream of a whole title
// into an intermediate file (no conversion).
//
//   rip_engine DISC TITLE AUDIO OUT
//
// OUT gets the codec's extension in place of its own, as in a rip. AUDIO
// "all" extracts every stream of the title in one pass into a private
// folder under TMPDIR instead; "copies" writes every AC-3, DTS and MPEG
// audio stream in one pass straight into OUT-aN.EXT, as stream copies.
// Either way the process then prints the bytes it read through read calls
// ("read N", Linux only).
#include <kestrin/kestrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fstream>
#include <vector>

#include "interface/engine.h"
#include "disc/session.h"
#include "extract/stream_set.h"
#include "tests/support/read_count.h"

namespace {

long long BytesRead() { return test_support::BytesReadSoFar(); }

// One pass over the whole title: every stream into a private folder or,
// with copiesTo, every AC-3, DTS and MPEG audio stream straight into its own
// file, copiesTo-aN.EXT, as a stream copy writes them.
int OnePass(const char* root, uint32_t number, const char* copiesTo) {
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(root);
    if (!disc) {
        std::fprintf(stderr, "cannot open %s\n", root);
        return 1;
    }
    disc->Scan();
    kestrin::ExtractionJob job{number, 0, 0, {}};
    const kestrin::Title title = disc->TitleAt(number);
    for (uint32_t a = 1; a <= title.audio.size(); ++a) {
        const uint32_t codec = title.audio[a - 1].codec;
        if (!copiesTo) {
            job.streams.push_back(a);
        } else if (codec == KESTRIN_CODEC_AC3 || codec == KESTRIN_CODEC_DTS || codec == KESTRIN_CODEC_MPEG) {
            job.streams.push_back(a);
            job.targets.push_back(std::string(copiesTo) + "-a" + std::to_string(a) + "." +
                                  kestrin::FactsOfCodec(codec).extension);
        }
    }
    const kestrin::PrivateFolder folder;
    std::vector<kestrin::ExtractedStream> written;
    const uint32_t result = kestrin::Extract(*disc, job, folder, &written);
    if (result != 0) std::fprintf(stderr, "extraction failed: %08x\n", result);
    std::printf("read %lld\n", BytesRead());
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DISC TITLE AUDIO OUT\n", argv[0]);
        return 2;
    }
    const uint32_t number = static_cast<uint32_t>(std::atoi(argv[2]));
    if (std::strcmp(argv[3], "all") == 0) return OnePass(argv[1], number, nullptr);
    if (std::strcmp(argv[3], "copies") == 0) return OnePass(argv[1], number, argv[4]);
    KESTRIN_DISC disc = Kestrin_OpenFolder(argv[1]);
    if (!disc || Kestrin_Scan(disc, 0, 0, 0, 0) == 0) {
        std::fprintf(stderr, "cannot open or scan %s\n", argv[1]);
        return 1;
    }
    char out[260] = {};
    if (std::strlen(argv[4]) >= sizeof out) return 2;
    std::strcpy(out, argv[4]);
    const uint32_t result = Kestrin_VobExtractAudio(*SessionOf(disc), static_cast<uint32_t>(std::atoi(argv[2])), 0, 0,
                                                    static_cast<uint32_t>(std::atoi(argv[3])), out, nullptr);
    Kestrin_Close(disc);
    if (result != 0) std::fprintf(stderr, "extraction failed: %08x\n", result);
    std::printf("read %lld\n", BytesRead());
    return result == 0 ? 0 : 1;
}
