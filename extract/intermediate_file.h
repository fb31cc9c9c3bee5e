// The intermediate file of an extraction: the chosen stream's audio bytes,
// as the elementary stream itself (AC-3, DTS, MPEG audio) or, for LPCM, as a
// RIFF/WAVE file whose format comes from the packets. Every write is
// checked; after a failure nothing more is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "extract/wav_writer.h"

namespace platform {
class File;
}

class IntermediateFile {
public:
    // file must be open for writing and stay open while this object is used.
    explicit IntermediateFile(platform::File& file);
    IntermediateFile(const IntermediateFile&) = delete;
    IntermediateFile& operator=(const IntermediateFile&) = delete;

    // False once a write has failed.
    bool Append(const uint8_t* audio, size_t size);
    // LPCM makes the file a WAVE file. privateHeader: the packet's 7 bytes
    // from its sub-stream id on; audio: the bytes after them. Packets whose
    // format differs from the first packet's are left out: a WAVE file has
    // one format.
    bool AppendLpcm(const uint8_t* privateHeader, const uint8_t* audio, size_t size);
    // Writes out what is buffered and, for a WAVE file, its final sizes.
    // Nothing may be appended afterwards.
    bool Finish();

    bool Failed() const { return failed_; }
    // The format of a WAVE file's samples; bits 0 before its first packet.
    const LpcmFormat& Format() const { return format_; }

private:
    bool Put(const uint8_t* data, size_t size);
    bool FlushBuffer();

    platform::File& file_;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;

    LpcmFormat format_;
    std::unique_ptr<LpcmReorder> reorder_;
    std::vector<uint8_t> pcm_;
    uint64_t pcmBytes_ = 0;
    size_t dataSizeOffset_ = 0;
};
