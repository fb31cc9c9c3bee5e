#include "extract/wav_writer.h"

#include <cstring>

namespace {

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

// Speaker positions for 1 to 8 channels, as decoders lay them out by default.
constexpr uint32_t kChannelMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// KSDATAFORMAT_SUBTYPE_PCM after its first two bytes (the format tag 1).
constexpr uint8_t kPcmSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Samples a block holds: the samples that complete a set for every channel,
// in groups of four.
size_t SamplesPerBlock(const LpcmFormat& format) {
    if (format.bits == 16) return static_cast<size_t>(format.channels);
    switch (format.channels) {
    case 1:
    case 2:
    case 4: return 4;
    case 8: return 8;
    default: return 4 * static_cast<size_t>(format.channels);
    }
}

// One group of n samples in DVD order: the n high 16-bit words, big-endian,
// then the low bits (a byte per sample at 24 bits, a nibble at 20).
const uint8_t* ConvertGroup(const uint8_t* in, size_t n, int bits, uint8_t*& out) {
    const uint8_t* lows = in + 2 * n;
    for (size_t i = 0; i < n; ++i) {
        uint8_t low = bits == 24 ? lows[i] : static_cast<uint8_t>((i % 2 == 0 ? lows[i / 2] >> 4 : lows[i / 2]) << 4);
        *out++ = low;
        *out++ = in[2 * i + 1];
        *out++ = in[2 * i];
    }
    return lows + (bits == 24 ? n : n / 2);
}

// 16-bit DVD samples are big-endian: every byte pair is swapped, eight
// bytes at a time, since a rip spends more time here than anywhere else.
void SwapBytePairs(const uint8_t* in, size_t bytes, uint8_t* out) {
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, in + i, 8);
        v = (v & kEvenBytes) << 8 | ((v >> 8) & kEvenBytes);
        std::memcpy(out + i, &v, 8);
    }
    for (; i + 1 < bytes; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
}

}  // namespace

bool ParseLpcmFormat(const uint8_t* frameInfo, LpcmFormat* format) {
    static constexpr int kRates[4] = {48000, 96000, 44100, 32000};
    uint8_t info = frameInfo[1];
    int quantization = info >> 6;
    if (quantization == 3) return false;
    format->bits = 16 + 4 * quantization;
    format->sampleRate = kRates[(info >> 4) & 3];
    format->channels = 1 + (info & 7);
    return true;
}

size_t WaveHeader(const LpcmFormat& format, uint64_t dataBytes, uint8_t* out, size_t* dataSizeOffset) {
    const bool extensible = format.bits > 16 || format.channels > 2;
    const size_t fmtBytes = extensible ? 40 : 16;
    const size_t headerBytes = 12 + 8 + fmtBytes + 8;
    const uint64_t limit = 0xFFFFFFFFull - (headerBytes - 8);
    const uint32_t data = static_cast<uint32_t>(dataBytes < limit ? dataBytes : limit);
    const uint32_t blockAlign = static_cast<uint32_t>(format.channels * format.ContainerBytes());

    std::memset(out, 0, headerBytes);
    std::memcpy(out, "RIFF", 4);
    PutLe32(out + kRiffSizeOffset, static_cast<uint32_t>(headerBytes - 8) + data);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    PutLe32(out + 16, static_cast<uint32_t>(fmtBytes));
    uint8_t* fmt = out + 20;
    PutLe16(fmt, extensible ? 0xFFFE : 1);
    PutLe16(fmt + 2, static_cast<uint32_t>(format.channels));
    PutLe32(fmt + 4, static_cast<uint32_t>(format.sampleRate));
    PutLe32(fmt + 8, static_cast<uint32_t>(format.sampleRate) * blockAlign);
    PutLe16(fmt + 12, blockAlign);
    PutLe16(fmt + 14, static_cast<uint32_t>(8 * format.ContainerBytes()));
    if (extensible) {
        PutLe16(fmt + 16, 22);
        PutLe16(fmt + 18, static_cast<uint32_t>(format.bits));
        PutLe32(fmt + 20, kChannelMasks[format.channels]);
        PutLe16(fmt + 24, 1);
        std::memcpy(fmt + 26, kPcmSubtypeTail, sizeof kPcmSubtypeTail);
    }
    uint8_t* chunk = fmt + fmtBytes;
    std::memcpy(chunk, "data", 4);
    PutLe32(chunk + 4, data);
    *dataSizeOffset = static_cast<size_t>(chunk + 4 - out);
    return headerBytes;
}

LpcmReorder::LpcmReorder(const LpcmFormat& format) : format_(format) {
    size_t samples = SamplesPerBlock(format);
    blockBytes_ = samples * static_cast<size_t>(format.bits) / 8;
    pcmBytes_ = samples * static_cast<size_t>(format.ContainerBytes());
    pending_.reserve(blockBytes_);
}

void LpcmReorder::ConvertBlock(const uint8_t* block, uint8_t* out) const {
    if (format_.bits == 16) {
        SwapBytePairs(block, blockBytes_, out);
        return;
    }
    // Mono groups its four samples as two pairs, each pair with its own low bits.
    const size_t groupSamples = format_.channels == 1 ? 2 : 4;
    const uint8_t* end = block + blockBytes_;
    while (block < end) block = ConvertGroup(block, groupSamples, format_.bits, out);
}

void LpcmReorder::Convert(const uint8_t* data, size_t size, std::vector<uint8_t>* pcm) {
    if (!pending_.empty()) {
        size_t missing = blockBytes_ - pending_.size();
        size_t take = size < missing ? size : missing;
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() < blockBytes_) return;
        size_t at = pcm->size();
        pcm->resize(at + pcmBytes_);
        ConvertBlock(pending_.data(), pcm->data() + at);
        pending_.clear();
    }
    size_t blocks = size / blockBytes_;
    size_t at = pcm->size();
    pcm->resize(at + blocks * pcmBytes_);
    if (format_.bits == 16)  // blocks of 16-bit samples are swapped alike, and are as long as their PCM
        SwapBytePairs(data, blocks * blockBytes_, pcm->data() + at);
    else
        for (size_t b = 0; b < blocks; ++b) ConvertBlock(data + b * blockBytes_, pcm->data() + at + b * pcmBytes_);
    size_t rest = size - blocks * blockBytes_;
    pending_.assign(data + blocks * blockBytes_, data + blocks * blockBytes_ + rest);
}
