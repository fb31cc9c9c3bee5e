// The packet recognisers and the sector pump on arbitrary sector data.
// Input: one byte choosing the stream and the sector count, then the VOB
// file's bytes.
#include <cstddef>
#include <cstdint>

#include "extract/intermediate_file.h"
#include "extract/packets.h"
#include "extract/sector_pump.h"
#include "fuzz/fuzz_support.h"
#include "interface/session.h"
#include "vob/vob_source.h"

namespace {

struct Stream {
    uint32_t id, sub;
};
constexpr Stream kStreams[] = {{0xBD, 0x80}, {0xBD, 0x88}, {0xBD, 0xA0}, {0xBD, 0xA1}, {0xC0, 0xC0}, {0xC0, 0xC1},
                               {0xBD, 0x81}, {0xE0, 0x00}};

void Recognise(const uint8_t* sector) {
    const uint8_t* pes = sector + kPesOffset;
    IsPackStart(sector);
    IsMpegAudioPacket(pes);
    if (IsAudioPacket(pes)) FUZZ_CHECK(PesHeaderSize(pes) >= 9);
    FUZZ_CHECK(PesPacketEnd(sector) <= kPackBytes);
    PrivateAudio found;
    if (FindPrivateAudio(sector, &found)) {
        FUZZ_CHECK(found.subStream < kPackBytes && found.end <= kPackBytes);
        ClassifyAudioStream(0xBD, sector[found.subStream]);
    }
    ReadPts(sector);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    for (size_t at = 1; at + kPackBytes <= size; at += kPackBytes) Recognise(data + at);

    const std::string vobPath = fuzz::Folder() + "in.vob";
    const std::string outPath = fuzz::Folder() + "out.bin";
    if (!fuzz::WriteFile(vobPath, data + 1, size - 1)) return 0;
    const Stream stream = kStreams[choice & 7];
    const uint32_t sectors = choice >> 3;  // 0: to the end of the file
    ThePtsMemory().Reset();
    TheChapterBoundaries().Clear();
    if (choice & 0x40) TheChapterBoundaries().Append(2);

    CDVDRead session;
    platform::File in, out;
    if (!in.OpenRead(vobPath.c_str()) || !out.OpenWrite(outPath.c_str())) return 0;
    IntermediateFile output(out);
    FileSectorSource source(in);
    const uint32_t total = static_cast<uint32_t>((size - 1) / kPackBytes) + 1;
    const uint32_t result =
        session.WriteBuffer(source, output, 0, sectors, stream.id, stream.sub, 0, total, nullptr);
    FUZZ_CHECK(result == 0 || result == KESTRIN_E_EXTRACT_WRITE || result == KESTRIN_E_EXTRACT_ENCRYPTED);
    output.Finish();
    // Never more audio out than sectors in.
    FUZZ_CHECK(out.Tell() <= static_cast<int64_t>(size) + 128);
    return 0;
}
