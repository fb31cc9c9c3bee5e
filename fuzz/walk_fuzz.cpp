// The range walk and the two look-ups on arbitrary title and chapter
// records and VOB part sizes. Input: the title set number, up to 11 part
// sizes (sparse files: no disk is used), the title's sectors and up to 8
// chapters' sectors and seconds.
#include <kestrin/kestrin.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/vob/synthetic_disc.h"
#include "vob/vob_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint32_t vts = in.Take<uint8_t>() % 100;
    const int parts = in.Take<uint8_t>() % 12;
    SyntheticDisc disc;
    for (int part = 1; part <= parts; ++part) {
        // Sizes from nothing to a full part; the top bit rounds to sectors.
        const uint32_t raw = in.Take<uint32_t>();
        int64_t bytes = std::min<int64_t>(raw & 0x7FFFFFFFu, kFullPartBytes);
        if (raw & 0x80000000u) bytes -= bytes % kSectorSize;
        if (raw != 0xFFFFFFFFu) disc.AddPart(vts, part, bytes);  // all ones: the part is missing
    }
    const uint32_t lbaStart = in.Take<uint32_t>();
    const uint32_t lbaEnd = in.Take<uint32_t>();
    const uint32_t title = disc.AddTitle(vts, lbaStart, lbaEnd);
    const int chapters = in.Take<uint8_t>() % 9;
    for (int c = 0; c < chapters; ++c) {
        const uint32_t start = in.Take<uint32_t>();
        const uint32_t end = in.Take<uint32_t>();
        disc.AddChapter(title, start, end, in.Take<uint16_t>());
    }
    KESTRIN_DISC handle = disc.Handle();

    const std::string folder = VobFolder(disc.VideoTs());
    const int64_t start = static_cast<int64_t>(lbaStart) * kSectorSize;
    const int64_t end = static_cast<int64_t>(lbaEnd) * kSectorSize;
    VobStart found;
    if (FindStartPart(folder, vts, start, &found) == WalkResult::Ok) FUZZ_CHECK(found.part >= 1 && found.part <= 10);
    if (start <= end) {
        std::vector<VobPiece> pieces;
        if (WalkRange(folder, vts, start, end, &pieces) == WalkResult::Ok) {
            int64_t covered = 0;
            for (const VobPiece& piece : pieces) {
                FUZZ_CHECK(piece.begin >= 0 && piece.begin <= piece.end);
                covered += piece.end - piece.begin;
            }
            FUZZ_CHECK(covered <= end - start);
        }
    }
    for (uint32_t chapter = 0; chapter <= static_cast<uint32_t>(chapters) + 1; ++chapter) {
        uint32_t count = 0;
        VobLocation records[10];
        if (Kestrin_VOBLocate(handle, title, chapter, &count, records) == KESTRIN_OK) FUZZ_CHECK(count <= 10);
        uint8_t hms[3];
        Kestrin_VOBLocateTime(handle, title, chapter, hms);
    }
    return 0;
}
