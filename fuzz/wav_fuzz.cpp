// The LPCM intermediate (a WAVE file) on arbitrary packets. Input: a lead-in
// byte count, then packets of a 7-byte private header, a 2-byte audio size
// and the audio bytes; the last packet also completes the pending block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/intermediate_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::string path = fuzz::Folder() + "out.wav";
    platform::File file;
    if (!file.OpenWrite(path.c_str())) return 0;
    IntermediateFile output(file);
    const uint16_t leadIn = in.Take<uint16_t>();
    if (leadIn & 0x8000) output.SkipLpcmLeadIn(leadIn & 0x7FFF);
    uint8_t header[7] = {};
    std::vector<uint8_t> audio;
    size_t audioBytes = 0;
    while (in.size() >= sizeof header + 2) {
        for (uint8_t& b : header) b = in.Take<uint8_t>();
        const size_t wanted = in.Take<uint16_t>() % 2048;
        audio.assign(in.data(), in.data() + (wanted < in.size() ? wanted : in.size()));
        in.Skip(audio.size());
        audioBytes += audio.size();
        FirstAccessUnitOffset(header, audio.size());
        output.AppendLpcm(header, audio.data(), audio.size());
    }
    if (!audio.empty()) output.CompleteLpcmBlock(header, audio.data(), audio.size());
    FUZZ_CHECK(output.Finish() || output.Failed());
    // Samples out never exceed the bytes in (plus what completing adds).
    FUZZ_CHECK(file.Tell() <= static_cast<int64_t>(2 * audioBytes + 128));
    return 0;
}
