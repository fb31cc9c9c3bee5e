// DVD LPCM as a RIFF/WAVE file: the format read from a packet's own LPCM
// frame information, the WAVE header, and the reordering of DVD's
// big-endian grouped samples into little-endian interleaved PCM.
//
// 16-bit audio stays 16-bit. 20- and 24-bit audio is stored in 24-bit
// containers (20-bit samples carry four zero bits at the bottom); the header
// is WAVE_FORMAT_EXTENSIBLE with the true valid-bit count whenever the
// samples are wider than 16 bits or there are more than two channels, plain
// WAVE_FORMAT_PCM otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct LpcmFormat {
    int bits = 0;        // 16, 20 or 24
    int sampleRate = 0;  // 48000, 96000, 44100 or 32000
    int channels = 0;    // 1 to 8

    bool operator==(const LpcmFormat&) const = default;
    int ContainerBytes() const { return bits == 16 ? 2 : 3; }
};

// The format that the 3 frame-information bytes of an LPCM packet (the bytes
// after its first access unit pointer) announce; false for a sample depth
// the format has no layout for.
bool ParseLpcmFormat(const uint8_t* frameInfo, LpcmFormat* format);

// The largest header WaveHeader writes.
constexpr size_t kMaxWaveHeaderBytes = 68;
// Offset of the RIFF chunk's size field, for patching at the end (WaveHeader
// gives the data chunk's).
constexpr size_t kRiffSizeOffset = 4;
// A RIFF/WAVE header for dataBytes bytes of samples (sizes saturate at the
// 32-bit limit); returns its size, the offset of the data chunk's size field
// in *dataSizeOffset.
size_t WaveHeader(const LpcmFormat& format, uint64_t dataBytes, uint8_t* out, size_t* dataSizeOffset);

// Turns the audio bytes of consecutive LPCM packets into PCM. A block (the
// samples that complete a set for every channel) may be split across
// packets; its first part waits for the rest. A partial block at the end of
// the stream is dropped.
class LpcmReorder {
public:
    explicit LpcmReorder(const LpcmFormat& format);
    // Appends the PCM of every block completed by data to *pcm.
    void Convert(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm);
    size_t BlockBytes() const { return blockBytes_; }
    // Bytes of the block that waits for the rest.
    size_t PendingBytes() const { return pending_.size(); }

private:
    void ConvertBlock(const uint8_t* block, uint8_t* out) const;

    LpcmFormat format_;
    size_t blockBytes_ = 0;  // DVD bytes of one block
    size_t pcmBytes_ = 0;    // PCM bytes of one block
    std::vector<uint8_t> pending_;
};
