#include "converter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "ffmpeg_handles.h"
#include "formats.h"
#include "progress_reporter.h"
#include "staged_output.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace corvane {

namespace {

constexpr uint32_t kMaxChannels = 8;
// swresample's own limit; wider sources cannot be converted at all.
constexpr int kMaxSourceChannels = 64;
// Chunk handed to encoders that take frames of any size.
constexpr int kVariableFrameSamples = 4096;
// Guards against a decoder that reports an error on every receive call
// without consuming anything, which would otherwise spin forever.
constexpr int kMaxConsecutiveDecodeFailures = 1000;
// Piece in which a raw stream copy moves the source's bytes.
constexpr int kRawCopyChunkBytes = 1 << 20;

// Text of a fixed-size field up to its first NUL or its end.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// A three-letter ISO 639-2 code in lower case, or empty when the field holds
// anything else.
std::string languageCode(const char (&field)[4]) {
    std::string code = fieldText(field, sizeof field);
    if (code.size() != 3) return {};
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z') return {};
    }
    return code;
}

// FFmpeg leaves the order unspecified for WAV files without a channel mask;
// those are taken to be in the usual order for their channel count.
ChannelLayout normalizedLayout(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) return ChannelLayout::withDefaultOrder(layout.nb_channels);
    return ChannelLayout(layout);
}

int pickSampleRate(const AVCodec* encoder, int sourceRate) {
    const int* rates = encoder->supported_samplerates;
    if (!rates) return sourceRate;
    int bestBelow = 0;
    int lowestAbove = INT_MAX;
    for (; *rates; ++rates) {
        if (*rates == sourceRate) return sourceRate;
        if (*rates < sourceRate) bestBelow = std::max(bestBelow, *rates);
        else lowestAbove = std::min(lowestAbove, *rates);
    }
    return bestBelow ? bestBelow : lowestAbove;
}

AVSampleFormat pickSampleFormat(const AVCodec* encoder, AVSampleFormat preferred) {
    const AVSampleFormat* formats = encoder->sample_fmts;
    if (!formats) return preferred;
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == preferred) return preferred;
    }
    return formats[0];
}

bool encoderAcceptsFormat(const AVCodec* encoder, AVSampleFormat format) {
    return pickSampleFormat(encoder, format) == format;
}

// The layout the encoder gets: the wanted one if it can take it, otherwise
// one with the same channel count, otherwise (only when the host did not ask
// for a count) the richest layout it has that is not wider than wanted.
// Empty when the host's explicit count is impossible.
ChannelLayout pickChannelLayout(const AVChannelLayout* layouts, const ChannelLayout& wanted, bool countIsExplicit) {
    if (!layouts) return wanted;
    const ChannelLayout usual = ChannelLayout::withDefaultOrder(wanted.channels());
    const AVChannelLayout* sameCount = nullptr;
    const AVChannelLayout* narrower = nullptr;
    for (const AVChannelLayout* l = layouts; l->nb_channels; ++l) {
        if (av_channel_layout_compare(l, &wanted.get()) == 0) return wanted;
        if (av_channel_layout_compare(l, &usual.get()) == 0) return usual;
        if (l->nb_channels == wanted.channels() && !sameCount) sameCount = l;
        if (l->nb_channels < wanted.channels() && (!narrower || l->nb_channels > narrower->nb_channels)) narrower = l;
    }
    if (sameCount) return ChannelLayout(*sameCount);
    if (countIsExplicit) return ChannelLayout();
    return ChannelLayout(narrower ? *narrower : layouts[0]);
}

void applyQualityLevel(AVCodecContext* encoder, VbrScale scale, uint32_t level) {
    if (level == 0 || scale == VbrScale::None) return;
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    // LAME's VBR scale runs from 0 (best) to 9; Vorbis quality from 0 to 10.
    const int q = scale == VbrScale::Lame ? 10 - static_cast<int>(level) : static_cast<int>(level);
    encoder->global_quality = FF_QP2LAMBDA * q;
}

class Converter {
public:
    Converter(const ConversionRequest& request, ConversionControl& control)
        : request_(request), control_(control), progress_(request.progress), staged_(request.destination) {}

    ~Converter() { releaseResampleBuffer(); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    uint32_t run();

private:
    void releaseResampleBuffer();
    uint32_t openSource();
    uint32_t prepareOutput();
    uint32_t openEncoder(const AVCodec* codec);
    void addTags();
    uint32_t transfer();
    uint32_t finishOutput();

    uint32_t copyPacket(AVPacket* packet);
    int64_t sourceOffsetOf(const AVPacket* packet);
    uint32_t copyRawBytes(int64_t from, int64_t sourceBytes);
    uint32_t decodePacket(const AVPacket* packet);  // null drains the decoder
    uint32_t queueSamples(const AVFrame* frame);
    uint32_t adaptResampler(const AVFrame* frame);
    uint32_t drainResampler();
    uint32_t resampleInto(const uint8_t** input, int inputSamples);
    uint32_t encodeQueued(bool final);
    uint32_t encode(const AVFrame* frame);  // null drains the encoder
    uint32_t writePacket(AVPacket* packet);
    uint32_t outputFailure(uint32_t otherwise) const;

    const ConversionRequest& request_;
    ConversionControl& control_;
    ProgressReporter progress_;
    const TargetFormat* target_ = nullptr;
    uint32_t bitrateKbps_ = 0;
    uint32_t channels_ = 0;

    InputFormat input_;
    const SourceFormat* sourceFormat_ = nullptr;
    int sourceStream_ = -1;
    CodecContext decoder_;
    bool sourceIsDeep_ = false;
    bool copying_ = false;
    bool copyingRawBytes_ = false;

    StagedOutput staged_;  // declared before output_: outlives the muxer using it
    OutputFormat output_;
    AVStream* outStream_ = nullptr;
    CodecContext encoder_;
    ChannelLayout encoderLayout_;
    int encoderFrameSamples_ = 0;

    Resampler resampler_;
    ChannelLayout resamplerInputLayout_;
    int resamplerInputFormat_ = AV_SAMPLE_FMT_NONE;
    int resamplerInputRate_ = 0;
    bool passThrough_ = false;
    uint8_t** resampleBuffer_ = nullptr;
    int resampleCapacity_ = 0;

    SampleFifo fifo_;
    Frame decoded_{av_frame_alloc()};
    Frame toEncode_{av_frame_alloc()};
    Packet packet_{av_packet_alloc()};
    Packet encodedPacket_{av_packet_alloc()};
    int64_t nextPts_ = 0;
    int64_t deliveredUnits_ = 0;  // decoded frames or copied packets
    int consecutiveDecodeFailures_ = 0;
};

void Converter::releaseResampleBuffer() {
    if (resampleBuffer_) av_freep(&resampleBuffer_[0]);
    av_freep(&resampleBuffer_);
    resampleCapacity_ = 0;
}

uint32_t Converter::run() {
    if (!decoded_ || !toEncode_ || !packet_ || !encodedPacket_) return CORVANE_ERR_CODEC;
    if (request_.header) {
        bitrateKbps_ = request_.header->bitrate_kbps;
        channels_ = request_.header->channels;
    }
    target_ = findTargetFormat(extensionOf(request_.destination));
    if (!target_ || channels_ > kMaxChannels) return CORVANE_ERR_UNSUPPORTED_FORMAT;

    if (uint32_t result = openSource()) return result;
    if (uint32_t result = prepareOutput()) return result;
    progress_.start();
    if (uint32_t result = transfer()) return result;
    if (uint32_t result = finishOutput()) return result;
    progress_.finish();
    return CORVANE_OK;
}

uint32_t Converter::openSource() {
    const SourceFormat* format = findSourceFormat(extensionOf(request_.source));
    const AVInputFormat* demuxer = format ? av_find_input_format(format->demuxer) : nullptr;
    if (!demuxer) return CORVANE_ERR_INPUT;
    sourceFormat_ = format;

    // The "file:" prefix keeps a name like "x:y.ac3" from selecting a protocol.
    const std::string url = "file:" + request_.source;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int openResult = avformat_open_input(&opened, url.c_str(), demuxer, &options);
    av_dict_free(&options);
    if (openResult < 0) return CORVANE_ERR_INPUT;
    input_.reset(opened);
    if (avformat_find_stream_info(input_.get(), nullptr) < 0) return CORVANE_ERR_INPUT;

    sourceStream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (sourceStream_ < 0) return CORVANE_ERR_INPUT;
    const AVCodecParameters* params = input_->streams[sourceStream_]->codecpar;
    if (!format->acceptsCodec(params->codec_id) || params->sample_rate <= 0 ||
        params->ch_layout.nb_channels <= 0 || params->ch_layout.nb_channels > kMaxSourceChannels) {
        return CORVANE_ERR_INPUT;
    }
    // Lossless targets keep LPCM deeper than 16 bits at 24 bits; everything
    // else (including decoded lossy audio) is written as 16 bits.
    sourceIsDeep_ = format->lossless && std::max(params->bits_per_raw_sample, params->bits_per_coded_sample) > 16;
    return CORVANE_OK;
}

uint32_t Converter::prepareOutput() {
    const AVStream* source = input_->streams[sourceStream_];
    const AVCodecParameters* params = source->codecpar;
    const int64_t sourceKbps = (params->bit_rate + 500) / 1000;
    copying_ = target_->copies(params->codec_id) &&
               (bitrateKbps_ == 0 || static_cast<int64_t>(bitrateKbps_) == sourceKbps) &&
               (channels_ == 0 || static_cast<int>(channels_) == params->ch_layout.nb_channels);

    AVFormatContext* muxer = nullptr;
    if (avformat_alloc_output_context2(&muxer, nullptr, target_->muxer, nullptr) < 0 || !muxer) {
        return CORVANE_ERR_UNSUPPORTED_FORMAT;
    }
    output_.reset(muxer);
    // The muxer would hand every packet to the file on its own; the staged
    // output's buffer is there to make few large writes of them.
    muxer->flush_packets = 0;
    // Into the same raw format, a stream copy writes the stream's own bytes
    // and nothing else (raw muxers have no header, trailer or tags), so the
    // bytes are copied without taking the stream apart.
    copyingRawBytes_ = copying_ && !target_->carriesTags && std::strcmp(sourceFormat_->demuxer, target_->muxer) == 0;

    const AVCodec* encoderCodec = nullptr;
    if (!copying_) {
        const char* name = target_->lossless && sourceIsDeep_ ? target_->deepEncoder : target_->encoder;
        encoderCodec = avcodec_find_encoder_by_name(name);
        if (!encoderCodec) return CORVANE_ERR_UNSUPPORTED_FORMAT;

        const AVCodec* decoderCodec = avcodec_find_decoder(params->codec_id);
        if (!decoderCodec) return CORVANE_ERR_CODEC;
        decoder_.reset(avcodec_alloc_context3(decoderCodec));
        if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), params) < 0) return CORVANE_ERR_CODEC;
        decoder_->pkt_timebase = source->time_base;
        if (avcodec_open2(decoder_.get(), decoderCodec, nullptr) < 0) return CORVANE_ERR_CODEC;
    }

    outStream_ = avformat_new_stream(output_.get(), nullptr);
    if (!outStream_) return CORVANE_ERR_CODEC;
    if (copying_) {
        if (avcodec_parameters_copy(outStream_->codecpar, params) < 0) return CORVANE_ERR_CODEC;
        outStream_->codecpar->codec_tag = 0;
        outStream_->time_base = source->time_base;
    } else if (uint32_t result = openEncoder(encoderCodec)) {
        return result;
    }
    addTags();

    // Only now, with every setting accepted, does a file appear on disk.
    if (!staged_.open()) return CORVANE_ERR_OUTPUT;
    output_->pb = staged_.io();
    if (avformat_write_header(output_.get(), nullptr) < 0) return outputFailure(CORVANE_ERR_CODEC);
    return CORVANE_OK;
}

uint32_t Converter::openEncoder(const AVCodec* codec) {
    const AVCodecParameters* params = input_->streams[sourceStream_]->codecpar;
    const ChannelLayout sourceLayout = normalizedLayout(params->ch_layout);
    const bool explicitCount = channels_ != 0;
    const ChannelLayout wanted = !explicitCount || static_cast<int>(channels_) == sourceLayout.channels()
                                     ? sourceLayout
                                     : ChannelLayout::withDefaultOrder(static_cast<int>(channels_));
    encoderLayout_ = pickChannelLayout(codec->ch_layouts ? codec->ch_layouts : target_->layouts, wanted, explicitCount);
    if (encoderLayout_.channels() == 0) return CORVANE_ERR_UNSUPPORTED_FORMAT;

    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return CORVANE_ERR_CODEC;
    AVCodecContext* enc = encoder_.get();
    if (target_->lossless) {
        // 24-bit samples travel as the top bits of 32-bit ones.
        enc->sample_fmt = sourceIsDeep_ ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
        if (!encoderAcceptsFormat(codec, enc->sample_fmt)) return CORVANE_ERR_CODEC;
        enc->bits_per_raw_sample = sourceIsDeep_ ? 24 : 16;
    } else {
        enc->sample_fmt = pickSampleFormat(codec, decoder_->sample_fmt);
        if (bitrateKbps_) enc->bit_rate = static_cast<int64_t>(bitrateKbps_) * 1000;
        else applyQualityLevel(enc, target_->vbrScale, request_.qualityLevel);
    }
    enc->sample_rate = pickSampleRate(codec, params->sample_rate);
    if (av_channel_layout_copy(&enc->ch_layout, &encoderLayout_.get()) < 0) return CORVANE_ERR_CODEC;
    enc->time_base = AVRational{1, enc->sample_rate};
    if (target_->experimentalEncoder) enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0) return CORVANE_ERR_CODEC;

    if (avcodec_parameters_from_context(outStream_->codecpar, enc) < 0) return CORVANE_ERR_CODEC;
    outStream_->time_base = enc->time_base;
    encoderFrameSamples_ = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0
                               ? kVariableFrameSamples
                               : enc->frame_size;
    fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, encoderFrameSamples_ * 2));
    return fifo_ ? CORVANE_OK : CORVANE_ERR_CODEC;
}

void Converter::addTags() {
    const CorvaneAvHeader* header = request_.header;
    if (!target_->carriesTags || !header || header->magic != CORVANE_AVHEADER_MAGIC ||
        header->version < CORVANE_AVHEADER_VERSION) {
        return;
    }
    AVDictionary** tags = &output_->metadata;
    const std::string title = fieldText(header->title, sizeof header->title);
    const std::string album = fieldText(header->album, sizeof header->album);
    const std::string language = languageCode(header->language);
    if (!title.empty()) av_dict_set(tags, "title", title.c_str(), 0);
    if (!album.empty()) av_dict_set(tags, "album", album.c_str(), 0);
    if (header->track_number) {
        std::string track = std::to_string(header->track_number);
        if (header->total_tracks) track += "/" + std::to_string(header->total_tracks);
        av_dict_set(tags, "track", track.c_str(), 0);
    }
    if (!language.empty()) {
        // Containers keep the language either as a file tag (comments, ID3)
        // or on the stream (MP4), so it goes to both.
        av_dict_set(tags, "language", language.c_str(), 0);
        av_dict_set(&outStream_->metadata, "language", language.c_str(), 0);
    }
}

uint32_t Converter::transfer() {
    const int64_t sourceBytes = avio_size(input_->pb);
    AVPacket* packet = packet_.get();
    for (;;) {
        if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
        const int readResult = av_read_frame(input_.get(), packet);
        if (readResult == AVERROR_EOF) break;
        if (readResult < 0) return CORVANE_ERR_INPUT;
        if (packet->stream_index != sourceStream_) {
            av_packet_unref(packet);
            continue;
        }
        const int64_t position = packet->pos >= 0 ? packet->pos + packet->size : avio_tell(input_->pb);
        if (copyingRawBytes_) {
            // The stream starts with the first packet's bytes: whatever lay
            // before them (an ID3 tag, the tail of a frame cut off by the
            // extraction) the demuxer leaves out, and so does the copy.
            const int64_t resumeAt = avio_tell(input_->pb);
            const int64_t from = sourceOffsetOf(packet);
            if (from >= 0) {
                av_packet_unref(packet);
                return copyRawBytes(from, sourceBytes);
            }
            copyingRawBytes_ = false;
            if (avio_seek(input_->pb, resumeAt, SEEK_SET) < 0) return CORVANE_ERR_INPUT;
        }
        const uint32_t result = copying_ ? copyPacket(packet) : decodePacket(packet);
        av_packet_unref(packet);
        if (result) return result;
        progress_.update(position, sourceBytes);
    }
    if (!copying_) {
        if (uint32_t result = decodePacket(nullptr)) return result;
        if (uint32_t result = drainResampler()) return result;
        if (uint32_t result = encodeQueued(true)) return result;
        if (uint32_t result = encode(nullptr)) return result;
    }
    // Nothing decodable at all means the file was not what its name claims.
    return deliveredUnits_ ? CORVANE_OK : CORVANE_ERR_INPUT;
}

uint32_t Converter::finishOutput() {
    if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
    if (av_write_trailer(output_.get()) < 0) return outputFailure(CORVANE_ERR_CODEC);
    if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
    return staged_.commit() ? CORVANE_OK : CORVANE_ERR_OUTPUT;
}

uint32_t Converter::copyPacket(AVPacket* packet) {
    packet->stream_index = 0;
    packet->pos = -1;
    av_packet_rescale_ts(packet, input_->streams[sourceStream_]->time_base, outStream_->time_base);
    ++deliveredUnits_;
    return writePacket(packet);
}

// Where a packet's bytes lie in the source file, or -1. A raw demuxer
// reports the position at which its read began, which is before the
// packet's first byte when the stream's first frame follows stray bytes.
int64_t Converter::sourceOffsetOf(const AVPacket* packet) {
    if (packet->pos < 0 || packet->size <= 0 || packet->size > kRawCopyChunkBytes) return -1;
    AVIOContext* in = input_->pb;
    if (avio_seek(in, packet->pos, SEEK_SET) < 0) return -1;
    std::vector<unsigned char> around(static_cast<size_t>(kRawCopyChunkBytes) + packet->size);
    const int got = avio_read(in, around.data(), static_cast<int>(around.size()));
    if (got < packet->size) return -1;
    const auto found = std::search(around.begin(), around.begin() + got, packet->data, packet->data + packet->size);
    return found == around.begin() + got ? -1 : packet->pos + (found - around.begin());
}

uint32_t Converter::copyRawBytes(int64_t from, int64_t sourceBytes) {
    AVIOContext* in = input_->pb;
    if (avio_seek(in, from, SEEK_SET) < 0) return CORVANE_ERR_INPUT;
    std::vector<unsigned char> chunk(kRawCopyChunkBytes);
    for (;;) {
        if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
        const int got = avio_read(in, chunk.data(), kRawCopyChunkBytes);
        if (got == AVERROR_EOF || got == 0) break;
        if (got < 0) return CORVANE_ERR_INPUT;
        avio_write(staged_.io(), chunk.data(), got);
        if (staged_.io()->error) return CORVANE_ERR_OUTPUT;
        ++deliveredUnits_;
        progress_.update(avio_tell(in), sourceBytes);
    }
    return deliveredUnits_ ? CORVANE_OK : CORVANE_ERR_INPUT;
}

uint32_t Converter::decodePacket(const AVPacket* packet) {
    // A damaged frame in a disc stream is skipped, as players do; decoders
    // report damage with assorted codes, so only running out of memory ends
    // the conversion here. A stream that never decodes fails in transfer().
    const int sendResult = avcodec_send_packet(decoder_.get(), packet);
    if (sendResult == AVERROR(ENOMEM)) return CORVANE_ERR_CODEC;
    for (;;) {
        const int receiveResult = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (receiveResult == AVERROR(EAGAIN) || receiveResult == AVERROR_EOF) return CORVANE_OK;
        if (receiveResult == AVERROR(ENOMEM)) return CORVANE_ERR_CODEC;
        if (receiveResult < 0) {
            // Only a decoder that cannot make progress keeps failing here.
            if (++consecutiveDecodeFailures_ > kMaxConsecutiveDecodeFailures) return CORVANE_ERR_CODEC;
            continue;
        }
        consecutiveDecodeFailures_ = 0;
        if (decoded_->ch_layout.nb_channels <= 0 || decoded_->sample_rate <= 0) {
            av_frame_unref(decoded_.get());
            continue;
        }
        ++deliveredUnits_;
        const uint32_t result = queueSamples(decoded_.get());
        av_frame_unref(decoded_.get());
        if (result) return result;
    }
}

uint32_t Converter::queueSamples(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return CORVANE_OK;
    if (uint32_t result = adaptResampler(frame)) return result;
    if (passThrough_) {
        if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), frame->nb_samples) <
            frame->nb_samples) {
            return CORVANE_ERR_CODEC;
        }
    } else if (uint32_t result = resampleInto(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples)) {
        return result;
    }
    return encodeQueued(false);
}

// Decoded streams may change layout or rate midway (a disc's AC-3 can switch
// between 2.0 and 5.1), so the conversion step follows each frame.
uint32_t Converter::adaptResampler(const AVFrame* frame) {
    const ChannelLayout frameLayout = normalizedLayout(frame->ch_layout);
    if ((resampler_ || passThrough_) && frame->format == resamplerInputFormat_ &&
        frame->sample_rate == resamplerInputRate_ && frameLayout == resamplerInputLayout_) {
        return CORVANE_OK;
    }
    if (uint32_t result = drainResampler()) return result;
    resampler_.reset();
    resamplerInputFormat_ = frame->format;
    resamplerInputRate_ = frame->sample_rate;
    resamplerInputLayout_ = frameLayout;

    const AVCodecContext* enc = encoder_.get();
    passThrough_ = frame->format == enc->sample_fmt && frame->sample_rate == enc->sample_rate &&
                   frameLayout == encoderLayout_;
    if (passThrough_) return CORVANE_OK;

    SwrContext* swr = nullptr;
    // This FFmpeg's prototype takes the layouts as non-const but only reads them.
    if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&enc->ch_layout), enc->sample_fmt, enc->sample_rate,
                            const_cast<AVChannelLayout*>(&frameLayout.get()),
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0) {
        return CORVANE_ERR_CODEC;
    }
    resampler_.reset(swr);
    return swr_init(swr) < 0 ? CORVANE_ERR_CODEC : CORVANE_OK;
}

uint32_t Converter::drainResampler() {
    if (!resampler_) return CORVANE_OK;
    return resampleInto(nullptr, 0);
}

uint32_t Converter::resampleInto(const uint8_t** input, int inputSamples) {
    const AVCodecContext* enc = encoder_.get();
    do {
        const int room = swr_get_out_samples(resampler_.get(), inputSamples);
        if (room < 0) return CORVANE_ERR_CODEC;
        if (room > resampleCapacity_) {
            releaseResampleBuffer();
            if (av_samples_alloc_array_and_samples(&resampleBuffer_, nullptr, enc->ch_layout.nb_channels, room,
                                                   enc->sample_fmt, 0) < 0) {
                return CORVANE_ERR_CODEC;
            }
            resampleCapacity_ = room;
        }
        const int produced = swr_convert(resampler_.get(), resampleBuffer_, resampleCapacity_, input, inputSamples);
        if (produced < 0) return CORVANE_ERR_CODEC;
        if (produced == 0) break;
        if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(resampleBuffer_), produced) < produced) {
            return CORVANE_ERR_CODEC;
        }
        // Draining (no input) repeats until the resampler has nothing left.
        if (input) break;
    } while (true);
    return CORVANE_OK;
}

uint32_t Converter::encodeQueued(bool final) {
    const AVCodecContext* enc = encoder_.get();
    AVFrame* frame = toEncode_.get();
    for (;;) {
        const int queued = av_audio_fifo_size(fifo_.get());
        if (queued == 0 || (queued < encoderFrameSamples_ && !final)) return CORVANE_OK;
        if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
        const int samples = std::min(queued, encoderFrameSamples_);
        av_frame_unref(frame);
        frame->nb_samples = samples;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
            return CORVANE_ERR_CODEC;
        }
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), samples) < samples) {
            return CORVANE_ERR_CODEC;
        }
        frame->pts = nextPts_;
        nextPts_ += samples;
        if (uint32_t result = encode(frame)) return result;
    }
}

uint32_t Converter::encode(const AVFrame* frame) {
    const int sendResult = avcodec_send_frame(encoder_.get(), frame);
    if (sendResult < 0 && sendResult != AVERROR_EOF) return CORVANE_ERR_CODEC;
    AVPacket* packet = encodedPacket_.get();
    for (;;) {
        const int receiveResult = avcodec_receive_packet(encoder_.get(), packet);
        if (receiveResult == AVERROR(EAGAIN) || receiveResult == AVERROR_EOF) return CORVANE_OK;
        if (receiveResult < 0) return CORVANE_ERR_CODEC;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, encoder_->time_base, outStream_->time_base);
        const uint32_t result = writePacket(packet);
        av_packet_unref(packet);
        if (result) return result;
    }
}

uint32_t Converter::writePacket(AVPacket* packet) {
    if (av_write_frame(output_.get(), packet) < 0) return outputFailure(CORVANE_ERR_CODEC);
    // Write errors surface in the I/O context, possibly before the muxer
    // reports anything.
    return staged_.io()->error ? CORVANE_ERR_OUTPUT : CORVANE_OK;
}

uint32_t Converter::outputFailure(uint32_t otherwise) const {
    return staged_.io() && staged_.io()->error ? CORVANE_ERR_OUTPUT : otherwise;
}

}  // namespace

uint32_t convert(const ConversionRequest& request, ConversionControl& control) {
    Converter converter(request, control);
    return converter.run();
}

}  // namespace corvane
