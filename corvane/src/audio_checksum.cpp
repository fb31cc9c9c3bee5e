#include "audio_checksum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ffmpeg_handles.h"

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/md5.h>
#include <libavutil/sha.h>
}

namespace corvane {

namespace {

struct Md5Freer {
    void operator()(AVMD5* md5) const { av_free(md5); }
};
using Md5 = std::unique_ptr<AVMD5, Md5Freer>;

// Float decoders are hashed at the depth the converter writes by default.
constexpr int kFloatBits = 24;

// The hash input: each sample as a signed little-endian integer of
// byteWidth bytes, channels interleaved.
class SampleHasher {
public:
    // Widths round up to whole bytes: 16 bits take 2, and 20 or 24 bits take 3.
    SampleHasher(AVMD5* md5, int bits) : md5_(md5), bits_(bits), width_((bits + 7) / 8) {}

    // The first count samples of one decoded frame in any of FFmpeg's
    // sample formats.
    void add(const AVFrame& frame, int channels, int count) {
        const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
        const bool planar = av_sample_fmt_is_planar(format);
        const AVSampleFormat packed = av_get_packed_sample_fmt(format);
        bytes_.resize(static_cast<size_t>(count) * channels * width_);
        uint8_t* at = bytes_.data();
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c) {
                const uint8_t* plane = frame.extended_data[planar ? c : 0];
                const int index = planar ? i : i * channels + c;
                const int64_t value = sampleAt(plane, index, packed);
                for (int b = 0; b < width_; ++b) *at++ = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
            }
        av_md5_update(md5_, bytes_.data(), bytes_.size());
        crc_ = av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), crc_, bytes_.data(), bytes_.size());
    }

    // av_crc() applies neither the initial nor the final inversion of the usual CRC-32, so crc_
    // starts as all ones and is inverted here. crc_ itself stays untouched, ready for more frames.
    uint32_t crc32() const { return crc_ ^ 0xFFFFFFFFu; }

private:
    // Integer decoders left-justify samples narrower than their format
    // (24-bit FLAC in S32): shift them back to the stream's own depth.
    int64_t sampleAt(const uint8_t* plane, int index, AVSampleFormat packed) const {
        switch (packed) {
            case AV_SAMPLE_FMT_U8:
                // Unsigned 8-bit audio has its midpoint at 128; subtracting it makes silence 0 and
                // the range -128 to 127.
                return (static_cast<int64_t>(plane[index]) - 128) >> (8 - bits_);
            case AV_SAMPLE_FMT_S16: {
                int16_t v;
                std::memcpy(&v, plane + 2 * static_cast<size_t>(index), 2);
                return static_cast<int64_t>(v) >> (16 - bits_);
            }
            case AV_SAMPLE_FMT_S32: {
                int32_t v;
                std::memcpy(&v, plane + 4 * static_cast<size_t>(index), 4);
                // A 24-bit sample stored as 0x12345600 shifts by 8 to 0x123456. Widening to 64
                // bits first keeps the sign, and at 32 bits the shift is zero.
                return static_cast<int64_t>(v) >> (32 - bits_);
            }
            case AV_SAMPLE_FMT_S64: {
                int64_t v;
                std::memcpy(&v, plane + 8 * static_cast<size_t>(index), 8);
                return v >> (64 - bits_);
            }
            case AV_SAMPLE_FMT_FLT: {
                float v;
                std::memcpy(&v, plane + 4 * static_cast<size_t>(index), 4);
                return quantise(v);
            }
            case AV_SAMPLE_FMT_DBL: {
                double v;
                std::memcpy(&v, plane + 8 * static_cast<size_t>(index), 8);
                return quantise(v);
            }
            default:
                return 0;
        }
    }

    // Maps -1.0 to 1.0 onto the signed range of bits_. At 24 bits the scale is 8388608: 0.5
    // becomes 4194304, while 1.0 would land one past the top and is clamped to 8388607. -1.0 fits
    // exactly as -8388608.
    int64_t quantise(double v) const {
        const double scale = static_cast<double>(int64_t{1} << (bits_ - 1));
        // NaN fails both range tests below, and converting it to an integer is undefined.
        if (!(v == v)) return 0;  // NaN
        const double scaled = std::nearbyint(v * scale);
        if (scaled >= scale) return static_cast<int64_t>(scale) - 1;
        if (scaled < -scale) return -static_cast<int64_t>(scale);
        return static_cast<int64_t>(scaled);
    }

    AVMD5* md5_;
    int bits_;
    int width_;
    uint32_t crc_ = 0xFFFFFFFFu;
    std::vector<uint8_t> bytes_;
};

// The depth samples are hashed at: the stream's own for integer formats.
int hashBits(const AVCodecContext& decoder) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(decoder.sample_fmt);
    int full = 0;
    switch (packed) {
        case AV_SAMPLE_FMT_U8: full = 8; break;
        case AV_SAMPLE_FMT_S16: full = 16; break;
        case AV_SAMPLE_FMT_S32: full = 32; break;
        case AV_SAMPLE_FMT_S64: full = 64; break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL: return kFloatBits;
        default: return 0;
    }
    const int raw = decoder.bits_per_raw_sample;
    // A raw depth of zero means the decoder did not state one. 24 in a 32-bit format gives 24;
    // zero, or a value not below the format's width, gives the full width.
    return raw > 0 && raw < full ? raw : full;
}

// How many samples the file plays, when its container says so: an MP4
// file's edit list gives its track's length (FFmpeg's demuxer leaves out the
// encoder's priming but hands the padding of the last frame on). Other
// formats' gapless data (Opus pre-skip and end trimming, LAME's header) the
// demuxers and decoders apply themselves. -1: no limit.
int64_t playedSamples(const AVFormatContext& input, const AVStream& stream, int rate) {
    const bool mp4 = std::strstr(input.iformat->name, "mp4") || std::strstr(input.iformat->name, "mov");
    if (!mp4 || stream.duration <= 0 || rate <= 0) return -1;
    return av_rescale_q(stream.duration, stream.time_base, AVRational{1, rate});
}

}  // namespace

uint32_t checksumFile(const std::string& path, CorvaneChecksum* out) {
    std::memset(out, 0, sizeof *out);
    AVFormatContext* raw = nullptr;
    if (path.empty() || avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return CORVANE_ERR_INPUT;
    InputFormat input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return CORVANE_ERR_INPUT;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return CORVANE_ERR_INPUT;
    const AVCodecParameters* params = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(params->codec_id);
    if (!codec) return CORVANE_ERR_INPUT;
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), params) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return CORVANE_ERR_CODEC;
    Md5 md5(av_md5_alloc());
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    if (!md5 || !packet || !frame) return CORVANE_ERR_CODEC;
    av_md5_init(md5.get());

    // The depth and channel count are fixed by the first frame: a stream
    // that changes them midway is hashed as that first shape, its later
    // frames counted as errors rather than mixed in.
    std::unique_ptr<SampleHasher> hasher;
    int channels = 0, rate = 0;
    int64_t limit = -1;  // the samples the file plays, when its container says
    uint64_t samples = 0;
    uint32_t errors = 0;
    auto drain = [&]() {
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) {
                ++errors;
                return;
            }
            if (!hasher) {
                const int bits = hashBits(*decoder);
                channels = frame->ch_layout.nb_channels;
                rate = frame->sample_rate;
                limit = playedSamples(*input, *input->streams[index], rate);
                if (bits > 0 && channels > 0) hasher = std::make_unique<SampleHasher>(md5.get(), bits);
            }
            if (hasher && frame->ch_layout.nb_channels == channels && frame->format == decoder->sample_fmt) {
                const int64_t room = limit < 0 ? frame->nb_samples : limit - static_cast<int64_t>(samples);
                const int count = static_cast<int>(std::clamp<int64_t>(room, 0, frame->nb_samples));
                if (count > 0) hasher->add(*frame, channels, count);
                samples += static_cast<uint64_t>(count);
            } else {
                ++errors;
            }
            av_frame_unref(frame.get());
        }
    };
    int read;
    while ((read = av_read_frame(input.get(), packet.get())) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) < 0) ++errors;
        av_packet_unref(packet.get());
        drain();
    }
    if (read != AVERROR_EOF) ++errors;  // the file ends in the middle of a packet, or reading failed
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    if (!hasher || samples == 0) return CORVANE_ERR_INPUT;

    av_md5_final(md5.get(), out->md5);
    out->crc32 = hasher->crc32();
    out->samples = samples;
    out->sample_rate = static_cast<uint32_t>(rate);
    out->channels = static_cast<uint32_t>(channels);
    out->bits = static_cast<uint32_t>(hashBits(*decoder));
    out->decode_errors = errors;
    return CORVANE_OK;
}

uint32_t sha256File(const std::string& path, uint8_t out[32]) {
    std::memset(out, 0, 32);
    if (path.empty()) return CORVANE_ERR_INPUT;
    // The "file:" prefix keeps a name like "x:y.mp3" from selecting a protocol.
    AVIOContext* raw = nullptr;
    if (avio_open(&raw, ("file:" + path).c_str(), AVIO_FLAG_READ) < 0) return CORVANE_ERR_INPUT;
    struct Closer {
        AVIOContext* io;
        ~Closer() { avio_closep(&io); }
    } closer{raw};
    struct ShaFreer {
        void operator()(AVSHA* sha) const { av_free(sha); }
    };
    std::unique_ptr<AVSHA, ShaFreer> sha(av_sha_alloc());
    if (!sha || av_sha_init(sha.get(), 256) < 0) return CORVANE_ERR_CODEC;
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
        const int got = avio_read(raw, chunk.data(), static_cast<int>(chunk.size()));
        if (got == AVERROR_EOF || got == 0) break;
        if (got < 0) return CORVANE_ERR_INPUT;
        av_sha_update(sha.get(), chunk.data(), static_cast<unsigned>(got));
    }
    av_sha_final(sha.get(), out);
    return CORVANE_OK;
}

uint32_t flacHeaderMd5(const std::string& path, uint8_t out[16]) {
    std::memset(out, 0, 16);
    AVFormatContext* raw = nullptr;
    if (path.empty() || avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return CORVANE_ERR_INPUT;
    InputFormat input(raw);
    if (std::strcmp(input->iformat->name, "flac") != 0 || input->nb_streams < 1) return CORVANE_ERR_INPUT;
    // The demuxer hands STREAMINFO on as the stream's extradata: its last
    // 16 of 34 bytes are the MD5.
    constexpr int kStreamInfoBytes = 34, kMd5Offset = 18;
    const AVCodecParameters* params = input->streams[0]->codecpar;
    if (params->codec_id != AV_CODEC_ID_FLAC || params->extradata_size < kStreamInfoBytes) return CORVANE_ERR_INPUT;
    std::memcpy(out, params->extradata + kMd5Offset, 16);
    for (int i = 0; i < 16; ++i)
        if (out[i]) return CORVANE_OK;
    return CORVANE_ERR_UNSUPPORTED_FORMAT;
}

}  // namespace corvane
