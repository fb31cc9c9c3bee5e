// The packet recognisers, the sector pump, the chapter cut search and the
// first frames' bitrates on arbitrary sector data. Input: one byte choosing
// the stream and the sector count (for the cut search and the first frames,
// the boundary's sector), then the VOB file's bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "extract/frame_alignment.h"
#include "extract/intermediate_file.h"
#include "extract/lpcm_alignment.h"
#include "extract/packets.h"
#include "extract/presentation_times.h"
#include "extract/sector_pump.h"
#include "fuzz/fuzz_support.h"
#include "disc/session.h"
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
    CDVDRead session;
    if (choice & 0x40) ChapterBoundariesOf(session).Append(2);
    platform::File in, out;
    if (!in.OpenRead(vobPath.c_str()) || !out.OpenWrite(outPath.c_str())) return 0;
    IntermediateFile output(out);
    FileSectorSource source(in);
    const uint32_t total = static_cast<uint32_t>((size - 1) / kPackBytes) + 1;
    const uint32_t result =
        WriteBuffer(session, source, output, 0, sectors, stream.id, stream.sub, 0, total, nullptr);
    FUZZ_CHECK(result == 0 || result == KESTRIN_E_EXTRACT_WRITE || result == KESTRIN_E_EXTRACT_ENCRYPTED);
    output.Finish();
    // Never more audio out than sectors in.
    FUZZ_CHECK(out.Tell() <= static_cast<int64_t>(size) + 128);

    // The same sectors as a title set's VOB, cut at a chapter boundary.
    if (!fuzz::WriteFile(fuzz::Folder() + "VTS_01_1.VOB", data + 1, size - 1)) return 0;
    const FolderVobSet vobs(fuzz::Folder(), 1);
    const int64_t count = static_cast<int64_t>((size - 1) / kPackBytes);
    const int64_t at = count > 0 ? (choice >> 3) % count : 0;
    TimeBoundary boundary{at, 0, 0};
    if (const std::optional<TimeBoundary> read = ReadTimeBoundary(vobs, at, 0)) boundary = *read;
    // Either side on a time base of its own.
    if (choice & 0x80) boundary.after += 90000;
    std::optional<StreamCut> cut;
    const uint32_t extractionClass = ClassifyAudioStream(stream.id, stream.sub);
    if (extractionClass == kClassLpcm) {
        const LpcmStream lpcm{vobs, static_cast<uint8_t>(stream.sub)};
        LpcmGrid grid(lpcm, 0, {});
        cut = FindLpcmCut(lpcm, boundary, grid, 0, count);
    } else if (extractionClass != kClassUnknown) {
        const FramedStream frames{vobs, extractionClass, stream.id == kMpegAudioStream ? stream.sub : stream.id,
                                  static_cast<uint8_t>(stream.sub)};
        cut = FindStreamCut(frames, boundary, 0, count);
    }
    if (cut) FUZZ_CHECK(cut->sector >= 0 && cut->sector < count && cut->offset < kPackBytes);

    // The first frames' bitrates, as info reads them: every framed stream in one walk.
    std::vector<FramedStream> framed;
    for (const Stream& each : kStreams) {
        const uint32_t eachClass = ClassifyAudioStream(each.id, each.sub);
        if (eachClass == kClassAc3 || eachClass == kClassDts || eachClass == kClassMpegAudio)
            framed.push_back({vobs, eachClass, each.id == kMpegAudioStream ? each.sub : each.id,
                              static_cast<uint8_t>(each.sub)});
    }
    const std::vector<std::vector<uint8_t>> frames = FirstFrames(framed, at, count - at);
    FUZZ_CHECK(frames.size() == framed.size());
    for (size_t i = 0; i < framed.size(); ++i)
        FUZZ_CHECK(FrameBitrate(framed[i].extractionClass, frames[i].data(), frames[i].size()) <= 3840);
    return 0;
}
