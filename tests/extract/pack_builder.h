// Hand-built DVD program-stream packs for the extraction tests and the
// extraction benchmark: pack header at byte 0, one PES packet at byte 14,
// and a padding packet after a packet that does not fill its pack.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pack_builder {

constexpr size_t kPack = 2048;
using Sector = std::array<uint8_t, kPack>;

inline void PutPts(uint8_t* p, uint64_t pts) {
    p[0] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
    p[1] = static_cast<uint8_t>(pts >> 22);
    p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(pts >> 7);
    p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

// A pack with only its header: the rest is zero.
inline Sector EmptyPack() {
    Sector s{};
    const uint8_t header[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    std::memcpy(s.data(), header, sizeof header);
    return s;
}

// Fills bytes [at, 2048) with a padding packet.
inline void PadFrom(Sector& s, size_t at) {
    if (at == kPack) return;
    if (kPack - at < 6) throw std::logic_error("no room for a padding packet");
    size_t length = kPack - at - 6;
    s[at] = 0x00;
    s[at + 1] = 0x00;
    s[at + 2] = 0x01;
    s[at + 3] = 0xBE;
    s[at + 4] = static_cast<uint8_t>(length >> 8);
    s[at + 5] = static_cast<uint8_t>(length);
    std::memset(s.data() + at + 6, 0xFF, length);
}

struct AudioPacket {
    uint8_t streamId = 0xBD;  // 0xBD private stream 1, or 0xC0-0xC7
    uint8_t subStreamId = 0x80;
    std::optional<uint64_t> pts;
    std::vector<uint8_t> audio;  // bytes after the private header
    // LPCM only: quantization/rate/channels byte and first access unit pointer.
    uint8_t lpcmInfo = 0x01;  // 16-bit, 48 kHz, 2 channels
    uint16_t firstAccessUnit = 4;
};

inline size_t PrivateHeaderBytes(const AudioPacket& p) {
    if (p.streamId != 0xBD) return 0;
    return (p.subStreamId & 0xF8) == 0xA0 ? 7 : 4;
}

// The most audio bytes a pack can hold for this kind of packet.
inline size_t AudioCapacity(const AudioPacket& p) {
    return kPack - 14 - 9 - (p.pts ? 5 : 0) - PrivateHeaderBytes(p);
}

// One audio pack. Room left over that a padding packet cannot fill goes
// into PES header stuffing, as muxers do.
inline Sector Build(const AudioPacket& p) {
    Sector s = EmptyPack();
    size_t header = p.pts ? 5 : 0;
    size_t body = PrivateHeaderBytes(p) + p.audio.size();
    size_t used = 14 + 9 + header + body;
    if (used > kPack) throw std::logic_error("packet does not fit a pack");
    size_t left = kPack - used;
    size_t stuffing = (left > 0 && left < 6) ? left : 0;
    size_t headerLength = header + stuffing;
    size_t pesEnd = used + stuffing;
    uint8_t* pes = s.data() + 14;
    pes[0] = 0x00;
    pes[1] = 0x00;
    pes[2] = 0x01;
    pes[3] = p.streamId;
    size_t length = pesEnd - 20;
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes[6] = 0x81;
    pes[7] = p.pts ? 0x80 : 0x00;
    pes[8] = static_cast<uint8_t>(headerLength);
    uint8_t* q = pes + 9;
    if (p.pts) {
        PutPts(q, *p.pts);
        q += 5;
    }
    std::memset(q, 0xFF, stuffing);
    q += stuffing;
    if (p.streamId == 0xBD) {
        *q++ = p.subStreamId;
        *q++ = 1;  // frames starting in the packet
        *q++ = static_cast<uint8_t>(p.firstAccessUnit >> 8);
        *q++ = static_cast<uint8_t>(p.firstAccessUnit);
        if ((p.subStreamId & 0xF8) == 0xA0) {
            *q++ = 0x00;
            *q++ = p.lpcmInfo;
            *q++ = 0x80;
        }
    }
    if (!p.audio.empty()) std::memcpy(q, p.audio.data(), p.audio.size());
    PadFrom(s, pesEnd);
    return s;
}

// A video pack filled with byte value.
inline Sector VideoPack(uint8_t value) {
    Sector s = EmptyPack();
    uint8_t* pes = s.data() + 14;
    pes[2] = 0x01;
    pes[3] = 0xE0;
    size_t length = kPack - 20;
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes[6] = 0x81;
    std::memset(pes + 9, value, kPack - 23);
    return s;
}

// A navigation pack: system header and private stream 2.
inline Sector NavPack() {
    Sector s = EmptyPack();
    uint8_t* p = s.data() + 14;
    p[2] = 0x01;
    p[3] = 0xBB;
    p[5] = 18;
    p += 24;
    p[2] = 0x01;
    p[3] = 0xBF;
    p[4] = 0x03;
    p[5] = 0xD4;
    return s;
}

inline std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

}  // namespace pack_builder
