#include "converter.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>
#include <memory>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "amendable_output.h"
#include "ffmpeg_handles.h"
#include "formats.h"
#include "progress_reporter.h"
#include "segmented_flac.h"
#include "staged_output.h"
#include "tag_amendments.h"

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

constexpr int kDefaultDecodedBits = 24;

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

bool headerHasTags(const CorvaneAvHeader* header, uint32_t version) {
    return header && header->magic == CORVANE_AVHEADER_MAGIC && header->version >= version;
}

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// FFmpeg's own name for a tag the containers keep as a field of their own;
// empty for a free tag.
const char* knownTagName(const std::string& upperKey) {
    static const struct {
        const char* key;
        const char* name;
    } kKnown[] = {
        {"ARTIST", "artist"}, {"ALBUM_ARTIST", "album_artist"}, {"ALBUMARTIST", "album_artist"},
        {"DATE", "date"},     {"GENRE", "genre"},               {"COMMENT", "comment"},
        {"TITLE", "title"},   {"ALBUM", "album"},
    };
    for (const auto& known : kKnown) {
        if (upperKey == known.key) return known.name;
    }
    return "";
}

// Vorbis comment field names are printable ASCII without '='; ID3v2 and
// the rest take at least that.
bool isPlainTagKey(const std::string& key) {
    if (key.empty()) return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c > 0x7D || c == '=') return false;
    }
    return true;
}

// The "KEY=VALUE" texts of a version 2 header's tag list.
std::vector<std::pair<std::string, std::string>> tagList(const CorvaneAvHeader* header) {
    std::vector<std::pair<std::string, std::string>> tags;
    if (!headerHasTags(header, 2) || header->tag_list_bytes > CORVANE_TAG_LIST_MAX_BYTES) return tags;
    const char* at = reinterpret_cast<const char*>(header) + sizeof(CorvaneAvHeader);
    size_t left = header->tag_list_bytes;
    while (left > 0) {
        const size_t length = strnlen(at, left);
        if (length == 0) break;
        const std::string entry(at, length);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos && isPlainTagKey(entry.substr(0, equals)))
            tags.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        const size_t step = std::min(left, length + 1);
        at += step;
        left -= step;
    }
    return tags;
}

// One destination file being written.
struct Output {
    explicit Output(const ConversionOutput& spec) : header(spec.header), staged(spec.destination) {}

    const CorvaneAvHeader* header;
    StagedOutput staged;  // declared before muxer: outlives the muxer using it
    // mp3 and m4a: between the muxer and the file, for what the converter
    // adds to the muxer's bytes.
    std::unique_ptr<AmendableOutput> amendable;
    OutputFormat muxer;
    AVStream* stream = nullptr;
    CodecContext encoder;
    SampleFifo fifo;
    int64_t nextPts = 0;     // encoder time base: the next frame's; copying: the end of the last packet
    int64_t copyOffset = 0;  // copying several sources into one file: where the current one starts
    // LAME frames: the newest packet waits until the next one comes, so that
    // the last one can carry the padding of the whole file.
    Packet held;
    int64_t encodedPackets = 0;
    std::string comment;  // mp3: for the COMM frame

    AVIOContext* muxerIo() const { return amendable ? amendable->io() : staged.io(); }
    bool writeFailed() const { return muxerIo()->error || staged.io()->error; }

    // A complete file keeps only its staged name until the commit; the
    // encoder, muxer and buffers of a chapter must not outlive its audio.
    bool release() {
        held.reset();
        fifo.reset();
        encoder.reset();
        muxer.reset();
        stream = nullptr;
        const bool passed = !amendable || amendable->release();
        amendable.reset();
        return staged.finish() && passed;
    }
};

class Converter {
public:
    Converter(const ConversionRequest& request, ConversionControl& control)
        : request_(request), control_(control), progress_(request.progress, request.percent, request.percentContext) {}

    ~Converter() { releaseResampleBuffer(); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    uint32_t run(ConversionReport* report);

private:
    void releaseResampleBuffer();
    uint32_t openSource(size_t index);
    uint32_t prepareDecoding();
    uint32_t openOutput(size_t index);
    uint32_t openEncoder(Output& out, const AVCodec* codec);
    void prepareCuts();
    void addTags(Output& out);
    void addRiffInfo(Output& out);
    uint32_t addChapterMarks(Output& out);
    uint32_t transfer();
    uint32_t transferInSegments();
    uint32_t transferSource(int64_t bytesBefore, int64_t totalBytes);
    uint32_t endOutput();
    uint32_t commitOutputs();

    uint32_t copyPacket(AVPacket* packet);
    int64_t sourceOffsetOf(const AVPacket* packet);
    uint32_t copyRawBytes(int64_t from, int64_t bytesBefore, int64_t totalBytes);
    uint32_t decodePacket(const AVPacket* packet);  // null drains the decoder
    uint32_t queueSamples(const AVFrame* frame);
    uint32_t queueForEncoding(uint8_t* const* data, int samples);
    uint32_t adaptResampler(const AVFrame* frame);
    uint32_t drainResampler();
    uint32_t resampleInto(const uint8_t** input, int inputSamples);
    uint32_t encodeQueued(bool final);
    uint32_t encode(const AVFrame* frame);  // null drains the encoder
    uint32_t writeEncodedPacket(AVPacket* packet);
    uint32_t writeHeldPacket();
    uint32_t writePacket(AVPacket* packet);
    uint32_t outputFailure(uint32_t otherwise) const;

    Output& current() { return *outputs_.back(); }
    bool splitting() const { return request_.outputs.size() > 1; }
    bool cutting() const { return !cutSamples_.empty(); }
    // Where the next output of a split at the given cuts begins; none when
    // every output is open.
    bool nextCut(int64_t* at) const {
        if (!cutting() || !splitting() || outputs_.size() >= cutSamples_.size()) return false;
        *at = cutSamples_[outputs_.size()];
        return true;
    }

    const ConversionRequest& request_;
    ConversionControl& control_;
    ProgressReporter progress_;
    const TargetFormat* target_ = nullptr;
    uint32_t bitrateKbps_ = 0;
    uint32_t channels_ = 0;
    uint32_t askedBits_ = 0;

    InputFormat input_;
    int sourceStream_ = -1;
    const SourceFormat* sourceFormat_ = nullptr;
    CodecParameters firstParams_{avcodec_parameters_alloc()};  // the stream's settings, from its first source
    AVRational firstTimeBase_{1, 1};
    CodecContext decoder_;
    int losslessBits_ = 16;
    bool copying_ = false;
    bool copyingRawBytes_ = false;
    unsigned segmentThreads_ = 0;  // encoders side by side that made the FLAC frames
    const AVCodec* encoderCodec_ = nullptr;

    std::vector<std::unique_ptr<Output>> outputs_;  // every one opened so far, the current one last
    ChannelLayout encoderLayout_;
    AVSampleFormat encoderFormat_ = AV_SAMPLE_FMT_NONE;
    int encoderRate_ = 0;
    int encoderFrameSamples_ = 0;

    Resampler resampler_;
    ChannelLayout resamplerInputLayout_;
    int resamplerInputFormat_ = AV_SAMPLE_FMT_NONE;
    int resamplerInputRate_ = 0;
    bool passThrough_ = false;
    uint8_t** resampleBuffer_ = nullptr;
    int resampleCapacity_ = 0;

    Frame decoded_{av_frame_alloc()};
    Frame toEncode_{av_frame_alloc()};
    Packet packet_{av_packet_alloc()};
    Packet encodedPacket_{av_packet_alloc()};
    int64_t streamSamples_ = 0;   // queued for encoding (or copied) over all sources, at the output rate
    int64_t deliveredUnits_ = 0;  // decoded frames or copied packets
    int consecutiveDecodeFailures_ = 0;
    std::vector<uint64_t> chapterStarts_;
    // With the host's chapter cuts, decoding: each chapter's first sample at
    // the output rate, rising, the first 0.
    std::vector<int64_t> cutSamples_;
    // With the host's cuts: the stream's samples kept, [keepFrom_, keepTo_),
    // at the output rate (a copy's own); copyPosition_ counts a copy's
    // samples, the ones left out too.
    int64_t keepFrom_ = 0;
    int64_t keepTo_ = INT64_MAX;
    int64_t copyPosition_ = 0;
    bool trimming() const { return keepFrom_ > 0 || keepTo_ != INT64_MAX; }
    // Marks at the host's cuts: the last one's end (MP4 chapters, ID3v2
    // CHAP) waits for the sources' lengths, which the transfer sums from the
    // packets it reads (at the output rate), and is amended at the end;
    // an ID3v2 tag's at marksEndAt_ in the file.
    bool marksEndPending_ = false;
    int64_t sourceTicks_ = 0;  // the current source's packets, in its time base
    int64_t sourcesLength_ = 0;
    int64_t marksEndAt_ = -1;
    int64_t marksEnd() const;
    uint32_t amendMarksEnd(Output& out);
};

void Converter::releaseResampleBuffer() {
    if (resampleBuffer_) av_freep(&resampleBuffer_[0]);
    av_freep(&resampleBuffer_);
    resampleCapacity_ = 0;
}

uint32_t Converter::run(ConversionReport* report) {
    if (!decoded_ || !toEncode_ || !packet_ || !encodedPacket_ || !firstParams_) return CORVANE_ERR_CODEC;
    const std::vector<ConversionOutput>& outputs = request_.outputs;
    if (request_.sources.empty() || outputs.empty() ||
        (outputs.size() != 1 && outputs.size() != request_.sources.size())) {
        return CORVANE_ERR_INPUT;
    }
    if (const CorvaneAvHeader* header = outputs[0].header) {
        bitrateKbps_ = header->bitrate_kbps;
        channels_ = header->channels;
        if (headerHasTags(header, 2) && (header->bits_per_sample == 16 || header->bits_per_sample == 24))
            askedBits_ = header->bits_per_sample;
    }
    const std::string extension = extensionOf(outputs[0].destination);
    for (const ConversionOutput& output : outputs) {
        if (extensionOf(output.destination) != extension) return CORVANE_ERR_UNSUPPORTED_FORMAT;
    }
    target_ = findTargetFormat(extension);
    if (!target_ || channels_ > kMaxChannels) return CORVANE_ERR_UNSUPPORTED_FORMAT;

    if (uint32_t result = openSource(0)) return result;
    if (uint32_t result = prepareDecoding()) return result;
    if (uint32_t result = openOutput(0)) return result;
    progress_.start();
    if (uint32_t result = transfer()) return result;
    if (uint32_t result = commitOutputs()) return result;
    progress_.finish();
    if (report) {
        report->chapterStarts = chapterStarts_;
        if (cutting()) {
            report->chapterStarts.clear();
            for (int64_t cut : cutSamples_) report->chapterStarts.push_back(static_cast<uint64_t>(cut - keepFrom_));
        }
        report->sampleRate = static_cast<uint32_t>(copying_ ? firstParams_->sample_rate : encoderRate_);
        report->segmentThreads = segmentThreads_;
    }
    return CORVANE_OK;
}

uint32_t Converter::openSource(size_t index) {
    input_.reset();
    const std::string& path = request_.sources[index];
    const SourceFormat* format = findSourceFormat(extensionOf(path));
    const AVInputFormat* demuxer = format ? av_find_input_format(format->demuxer) : nullptr;
    if (!demuxer || (sourceFormat_ && format != sourceFormat_)) return CORVANE_ERR_INPUT;

    // The "file:" prefix keeps a name like "x:y.ac3" from selecting a protocol.
    const std::string url = "file:" + path;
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
    if (sourceFormat_) return params->codec_id == firstParams_->codec_id ? CORVANE_OK : CORVANE_ERR_INPUT;
    sourceFormat_ = format;
    firstTimeBase_ = input_->streams[sourceStream_]->time_base;
    if (avcodec_parameters_copy(firstParams_.get(), params) < 0) return CORVANE_ERR_CODEC;
    // Lossless targets keep LPCM at its own depth (20 bits travel as 24)
    // and decoded audio at 24 bits, unless the host asks for a depth.
    const bool deepLpcm = std::max(params->bits_per_raw_sample, params->bits_per_coded_sample) > 16;
    losslessBits_ = askedBits_ ? static_cast<int>(askedBits_)
                    : format->lossless ? (deepLpcm ? 24 : 16)
                                       : kDefaultDecodedBits;
    return CORVANE_OK;
}

uint32_t Converter::prepareDecoding() {
    const AVCodecParameters* params = firstParams_.get();
    const int64_t sourceKbps = (params->bit_rate + 500) / 1000;
    copying_ = target_->copies(params->codec_id) &&
               (bitrateKbps_ == 0 || static_cast<int64_t>(bitrateKbps_) == sourceKbps) &&
               (channels_ == 0 || static_cast<int>(channels_) == params->ch_layout.nb_channels);
    if (copying_) return CORVANE_OK;

    const char* name = target_->lossless && losslessBits_ > 16 ? target_->deepEncoder : target_->encoder;
    encoderCodec_ = avcodec_find_encoder_by_name(name);
    if (!encoderCodec_) return CORVANE_ERR_UNSUPPORTED_FORMAT;

    const AVCodec* decoderCodec = avcodec_find_decoder(params->codec_id);
    if (!decoderCodec) return CORVANE_ERR_CODEC;
    decoder_.reset(avcodec_alloc_context3(decoderCodec));
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), params) < 0) return CORVANE_ERR_CODEC;
    decoder_->pkt_timebase = firstTimeBase_;
    if (avcodec_open2(decoder_.get(), decoderCodec, nullptr) < 0) return CORVANE_ERR_CODEC;
    return CORVANE_OK;
}

uint32_t Converter::openOutput(size_t index) {
    outputs_.push_back(std::make_unique<Output>(request_.outputs[index]));
    Output& out = current();
    AVFormatContext* muxer = nullptr;
    if (avformat_alloc_output_context2(&muxer, nullptr, target_->muxer, nullptr) < 0 || !muxer) {
        return CORVANE_ERR_UNSUPPORTED_FORMAT;
    }
    out.muxer.reset(muxer);
    // The muxer would hand every packet to the file on its own; the staged
    // output's buffer is there to make few large writes of them.
    muxer->flush_packets = 0;
    // Into the same raw format, a stream copy of one source writes the
    // stream's own bytes and nothing else (raw muxers have no header,
    // trailer or tags), so the bytes are copied without taking the stream
    // apart.
    copyingRawBytes_ = copying_ && request_.sources.size() == 1 && target_->tags == TagStyle::None &&
                       std::strcmp(sourceFormat_->demuxer, target_->muxer) == 0;

    out.stream = avformat_new_stream(muxer, nullptr);
    if (!out.stream) return CORVANE_ERR_CODEC;
    if (copying_) {
        if (avcodec_parameters_copy(out.stream->codecpar, firstParams_.get()) < 0) return CORVANE_ERR_CODEC;
        out.stream->codecpar->codec_tag = 0;
        out.stream->time_base = firstTimeBase_;
    } else if (uint32_t result = openEncoder(out, encoderCodec_)) {
        return result;
    }
    if (outputs_.size() == 1) prepareCuts();
    // Frames to leave out: the copy goes packet by packet.
    if (trimming()) copyingRawBytes_ = false;
    addTags(out);
    if (uint32_t result = addChapterMarks(out)) return result;

    // Only now, with every setting accepted, does a file appear on disk.
    if (!out.staged.open()) return CORVANE_ERR_OUTPUT;
    if (target_->tags == TagStyle::Id3v2 || target_->tags == TagStyle::Mp4) {
        out.amendable = std::make_unique<AmendableOutput>(out.staged.io());
        if (!out.amendable->open()) return CORVANE_ERR_CODEC;
    }
    muxer->pb = out.muxerIo();
    // The last chapter's CHAP frame gets its end later: its place is wanted.
    const bool findMarksEnd = marksEndPending_ && target_->tags == TagStyle::Id3v2;
    const bool amendHead = !out.comment.empty() || findMarksEnd;
    if (amendHead) out.amendable->holdFrom(0);
    if (avformat_write_header(muxer, nullptr) < 0) return outputFailure(CORVANE_ERR_CODEC);
    if (!out.comment.empty()) {
        const std::string language = out.header ? languageCode(out.header->language) : std::string();
        if (!addId3Comment(out.amendable->held(), language, out.comment)) return CORVANE_ERR_CODEC;
    }
    if (findMarksEnd) {
        // FFmpeg names chapter i's frame "ch<i>".
        marksEndAt_ = id3ChapterEndOffset(out.amendable->held(), "ch" + std::to_string(muxer->nb_chapters - 1));
        if (marksEndAt_ < 0) return CORVANE_ERR_CODEC;
    }
    if (amendHead && !out.amendable->release()) return CORVANE_ERR_OUTPUT;
    return CORVANE_OK;
}

uint32_t Converter::openEncoder(Output& out, const AVCodec* codec) {
    const AVCodecParameters* params = firstParams_.get();
    if (outputs_.size() == 1) {
        const ChannelLayout sourceLayout = normalizedLayout(params->ch_layout);
        const bool explicitCount = channels_ != 0;
        ChannelLayout wanted = !explicitCount || static_cast<int>(channels_) == sourceLayout.channels()
                                   ? sourceLayout
                                   : ChannelLayout::withDefaultOrder(static_cast<int>(channels_));
        for (const LayoutRemap* r = target_->remaps; r && r->from.nb_channels; ++r) {
            if (av_channel_layout_compare(&r->from, &wanted.get()) == 0) {
                wanted = ChannelLayout(r->to);
                break;
            }
        }
        encoderLayout_ =
            pickChannelLayout(codec->ch_layouts ? codec->ch_layouts : target_->layouts, wanted, explicitCount);
        if (encoderLayout_.channels() == 0) return CORVANE_ERR_UNSUPPORTED_FORMAT;
        // 24-bit samples travel as the top bits of 32-bit ones.
        const AVSampleFormat preferred =
            target_->sampleFormat != AV_SAMPLE_FMT_NONE ? target_->sampleFormat : decoder_->sample_fmt;
        encoderFormat_ = target_->lossless ? (losslessBits_ > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16)
                                           : pickSampleFormat(codec, preferred);
        if (target_->lossless && !encoderAcceptsFormat(codec, encoderFormat_)) return CORVANE_ERR_CODEC;
        encoderRate_ = pickSampleRate(codec, params->sample_rate);
    }

    out.encoder.reset(avcodec_alloc_context3(codec));
    if (!out.encoder) return CORVANE_ERR_CODEC;
    AVCodecContext* enc = out.encoder.get();
    enc->sample_fmt = encoderFormat_;
    if (target_->lossless) {
        enc->bits_per_raw_sample = losslessBits_;
    } else if (bitrateKbps_) {
        enc->bit_rate = static_cast<int64_t>(bitrateKbps_) * 1000;
    } else {
        applyQualityLevel(enc, target_->vbrScale, request_.qualityLevel);
    }
    enc->sample_rate = encoderRate_;
    if (av_channel_layout_copy(&enc->ch_layout, &encoderLayout_.get()) < 0) return CORVANE_ERR_CODEC;
    enc->time_base = AVRational{1, enc->sample_rate};
    if (target_->experimentalEncoder) enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (out.muxer->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0) return CORVANE_ERR_CODEC;
    if (target_->tags == TagStyle::Id3v2) {
        out.held.reset(av_packet_alloc());
        if (!out.held) return CORVANE_ERR_CODEC;
    }
    // The edit list that trims the encoder's priming and padding is kept in
    // the movie's time scale; at the sample rate it is exact.
    if (target_->tags == TagStyle::Mp4 &&
        av_opt_set_int(out.muxer->priv_data, "movie_timescale", enc->sample_rate, 0) < 0) {
        return CORVANE_ERR_CODEC;
    }

    if (avcodec_parameters_from_context(out.stream->codecpar, enc) < 0) return CORVANE_ERR_CODEC;
    out.stream->time_base = enc->time_base;
    encoderFrameSamples_ = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0
                               ? kVariableFrameSamples
                               : enc->frame_size;
    out.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, encoderFrameSamples_ * 2));
    return out.fifo ? CORVANE_OK : CORVANE_ERR_CODEC;
}

void Converter::prepareCuts() {
    const std::vector<int64_t>& ticks = request_.chapterCuts;
    if (ticks.size() != request_.sources.size()) return;
    // Far beyond any disc (about 400 years), and small enough that the
    // rescaling below cannot overflow.
    static constexpr int64_t kTickLimit = INT64_C(1) << 50;
    const int rate = copying_ ? firstParams_->sample_rate : encoderRate_;
    const auto samplesOf = [rate](int64_t at) {
        return av_rescale_rnd(std::clamp(at, -kTickLimit, kTickLimit), rate, 90000, AV_ROUND_NEAR_INF);
    };
    keepFrom_ = std::max<int64_t>(0, samplesOf(ticks[0]));
    if (request_.endCut >= 0) keepTo_ = std::max(keepFrom_, samplesOf(request_.endCut));
    if (copying_) return;
    cutSamples_.assign(ticks.size(), keepFrom_);
    for (size_t i = 1; i < ticks.size(); ++i) {
        // The files join into the whole stream: none starts before the one
        // ahead of it, and the first holds the stream's start.
        cutSamples_[i] = std::max(cutSamples_[i - 1], samplesOf(ticks[i]));
    }
    keepTo_ = std::max(keepTo_, cutSamples_.back());
}

void Converter::addTags(Output& out) {
    const CorvaneAvHeader* header = out.header;
    if (target_->tags == TagStyle::None || !headerHasTags(header, 1)) return;
    if (target_->tags == TagStyle::RiffInfo) return addRiffInfo(out);
    AVDictionary** tags = &out.muxer->metadata;
    const std::string title = fieldText(header->title, sizeof header->title);
    const std::string album = fieldText(header->album, sizeof header->album);
    const std::string language = languageCode(header->language);
    if (!title.empty()) av_dict_set(tags, "title", title.c_str(), 0);
    if (!album.empty()) av_dict_set(tags, "album", album.c_str(), 0);
    if (header->track_number) {
        // Vorbis comments keep the total in a field of its own (FFmpeg
        // writes "track" as TRACKNUMBER); ID3v2 and MP4 take "n/N".
        std::string track = std::to_string(header->track_number);
        if (header->total_tracks && target_->tags == TagStyle::VorbisComment)
            av_dict_set(tags, "TRACKTOTAL", std::to_string(header->total_tracks).c_str(), 0);
        else if (header->total_tracks)
            track += "/" + std::to_string(header->total_tracks);
        av_dict_set(tags, "track", track.c_str(), 0);
    }
    if (!language.empty()) {
        // Containers keep the language either as a file tag (comments, ID3)
        // or on the stream (MP4), so it goes to both.
        av_dict_set(tags, "language", language.c_str(), 0);
        av_dict_set(&out.stream->metadata, "language", language.c_str(), 0);
    }
    for (const auto& [key, value] : tagList(header)) {
        const char* known = knownTagName(upperCase(key));
        av_dict_set(tags, *known ? known : key.c_str(), value.c_str(), 0);
    }
    // FFmpeg's ID3v2 writer would make the comment a TXXX frame, which
    // players do not show as the comment; it goes into the tag's padding
    // as a COMM frame once the muxer has written the tag.
    const AVDictionaryEntry* comment = av_dict_get(*tags, "comment", nullptr, AV_DICT_MATCH_CASE);
    if (target_->tags == TagStyle::Id3v2 && comment && *comment->value) {
        out.comment = comment->value;
        av_dict_set(tags, "comment", nullptr, 0);
        constexpr int kSparePadding = 16;
        out.muxer->metadata_header_padding =
            static_cast<int>(std::min<size_t>(id3CommentFrameBytes(out.comment) + kSparePadding, INT_MAX));
    }
}

// A WAV file's LIST INFO chunk has a field for a few of the tags only; the
// muxer writes the ones named by their four-letter codes.
void Converter::addRiffInfo(Output& out) {
    const CorvaneAvHeader* header = out.header;
    AVDictionary** tags = &out.muxer->metadata;
    auto set = [tags](const char* code, const std::string& value) {
        if (!value.empty()) av_dict_set(tags, code, value.c_str(), 0);
    };
    set("INAM", fieldText(header->title, sizeof header->title));
    set("IPRD", fieldText(header->album, sizeof header->album));
    if (header->track_number) {
        std::string track = std::to_string(header->track_number);
        if (header->total_tracks) track += "/" + std::to_string(header->total_tracks);
        set("ITRK", track);
    }
    static const struct {
        const char* name;
        const char* code;
    } kFields[] = {{"title", "INAM"}, {"album", "IPRD"},  {"artist", "IART"},
                   {"date", "ICRD"},  {"genre", "IGNR"}, {"comment", "ICMT"}};
    for (const auto& [key, value] : tagList(header)) {
        const std::string known = knownTagName(upperCase(key));
        for (const auto& field : kFields) {
            if (known == field.name) set(field.code, value);
        }
    }
}

// The muxers write chapter marks with the file's header, before anything
// is decoded, so the sources' lengths come from a look at their packets:
// every packet of these codecs decodes to its duration.
uint32_t Converter::addChapterMarks(Output& out) {
    if (!request_.chapterMarks || splitting() || request_.sources.size() < 2) return CORVANE_OK;
    const int rate = copying_ ? firstParams_->sample_rate : encoderRate_;
    const AVRational timeBase{1, rate};
    std::vector<int64_t> starts;
    int64_t total = 0;
    // With cuts the marks lie there, and only the last one's end depends on
    // the sources' lengths: Vorbis comments carry none, and an ID3v2 CHAP
    // frame's is amended once the transfer has read the sources (one read
    // of each). The MP4 muxer lays out its chapter track with the header.
    const bool lengthsWanted = !cutting() || target_->tags == TagStyle::Mp4;
    marksEndPending_ = cutting() && target_->tags == TagStyle::Id3v2;
    for (const std::string& path : lengthsWanted ? request_.sources : std::vector<std::string>()) {
        starts.push_back(total);
        AVFormatContext* opened = nullptr;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int openResult = avformat_open_input(&opened, ("file:" + path).c_str(),
                                                   av_find_input_format(sourceFormat_->demuxer), &options);
        av_dict_free(&options);
        if (openResult < 0) return CORVANE_ERR_INPUT;
        InputFormat look(opened);
        if (avformat_find_stream_info(opened, nullptr) < 0) return CORVANE_ERR_INPUT;
        const int stream = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream < 0) return CORVANE_ERR_INPUT;
        const AVStream* st = opened->streams[stream];
        AVPacket* packet = packet_.get();
        int64_t duration = 0;
        while (av_read_frame(opened, packet) >= 0) {
            if (packet->stream_index == stream && packet->duration > 0) duration += packet->duration;
            av_packet_unref(packet);
        }
        total += av_rescale_q(duration, st->time_base, timeBase);
    }
    if (cutting()) {
        starts.clear();
        for (int64_t cut : cutSamples_) starts.push_back(cut - keepFrom_);
        total = std::max(std::min(total, keepTo_) - keepFrom_, starts.back());
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        const std::string given = i < request_.chapterTitles.size() ? request_.chapterTitles[i] : std::string();
        const std::string name = given.empty() ? "Chapter " + std::to_string(i + 1) : given;
        if (target_->tags == TagStyle::VorbisComment) {
            // FFmpeg's flac and Vorbis muxers leave AVChapters out, so the
            // marks go in as the comments its writers would make of them.
            char key[32];
            char when[32];
            const int64_t ms = av_rescale(starts[i], 1000, rate);
            std::snprintf(key, sizeof key, "CHAPTER%03u", static_cast<unsigned>(i + 1));
            std::snprintf(when, sizeof when, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                          static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                          static_cast<long long>(ms % 1000));
            av_dict_set(&out.muxer->metadata, key, when, 0);
            av_dict_set(&out.muxer->metadata, (std::string(key) + "NAME").c_str(), name.c_str(), 0);
            continue;
        }
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!chapter) return CORVANE_ERR_CODEC;
        // The context owns and frees its chapters, and counts them in an
        // unsigned field that av_dynarray_add_nofree cannot take.
        AVChapter** grown = static_cast<AVChapter**>(
            av_realloc_array(out.muxer->chapters, out.muxer->nb_chapters + 1, sizeof(AVChapter*)));
        if (!grown) {
            av_free(chapter);
            return CORVANE_ERR_CODEC;
        }
        out.muxer->chapters = grown;
        out.muxer->chapters[out.muxer->nb_chapters++] = chapter;
        chapter->id = static_cast<int64_t>(i + 1);
        chapter->time_base = timeBase;
        chapter->start = starts[i];
        chapter->end = i + 1 < starts.size() ? starts[i + 1] : total;
        av_dict_set(&chapter->metadata, "title", name.c_str(), 0);
    }
    return CORVANE_OK;
}

int64_t Converter::marksEnd() const {
    return std::max(std::min(sourcesLength_, keepTo_) - keepFrom_, cutSamples_.back() - keepFrom_);
}

uint32_t Converter::amendMarksEnd(Output& out) {
    if (!marksEndPending_ || splitting()) return CORVANE_OK;
    AVFormatContext* muxer = out.muxer.get();
    if (muxer->nb_chapters == 0) return CORVANE_OK;
    AVChapter* last = muxer->chapters[muxer->nb_chapters - 1];
    last->end = marksEnd();
    AVIOContext* io = muxer->pb;
    const int64_t back = avio_tell(io);
    if (avio_seek(io, marksEndAt_, SEEK_SET) < 0) return CORVANE_ERR_OUTPUT;
    avio_wb32(io, static_cast<uint32_t>(av_rescale_q(last->end, last->time_base, AVRational{1, 1000})));
    if (avio_seek(io, back, SEEK_SET) < 0) return CORVANE_ERR_OUTPUT;
    return CORVANE_OK;
}

uint32_t Converter::transfer() {
    if (uint32_t result = transferInSegments(); result != kSegmentsUnsuitable) return result;
    int64_t totalBytes = 0;
    for (const std::string& source : request_.sources) totalBytes += fileBytes(source);
    int64_t bytesBefore = 0;
    for (size_t i = 0; i < request_.sources.size(); ++i) {
        if (i > 0) {
            if (uint32_t result = openSource(i)) return result;
            // With cuts, outputs change where the samples reach the cuts.
            if (splitting() && !cutting()) {
                if (uint32_t result = endOutput()) return result;
                if (uint32_t result = openOutput(i)) return result;
            } else if (copying_) {
                current().copyOffset = current().nextPts;
            }
        }
        chapterStarts_.push_back(static_cast<uint64_t>(streamSamples_));
        sourceTicks_ = 0;
        if (uint32_t result = transferSource(bytesBefore, totalBytes)) return result;
        const int rate = copying_ ? firstParams_->sample_rate : encoderRate_;
        sourcesLength_ += av_rescale_q(sourceTicks_, input_->streams[sourceStream_]->time_base, AVRational{1, rate});
        bytesBefore += fileBytes(request_.sources[i]);
    }
    if (!copying_) {
        if (uint32_t result = decodePacket(nullptr)) return result;
        if (uint32_t result = drainResampler()) return result;
    }
    // Chapters cut beyond the end of the audio get files without any.
    for (int64_t at = 0; nextCut(&at);) {
        if (uint32_t result = endOutput()) return result;
        if (uint32_t result = openOutput(outputs_.size())) return result;
    }
    if (uint32_t result = endOutput()) return result;
    // Nothing decodable at all means the file was not what its name claims.
    return deliveredUnits_ ? CORVANE_OK : CORVANE_ERR_INPUT;
}

// One stream to FLAC goes to several cores where it can; kSegmentsUnsuitable
// leaves it to the serial path, the output started afresh.
uint32_t Converter::transferInSegments() {
    const unsigned threads = ConversionShare::threads(request_.segments);
    // Cuts and margins left out at the sample stay with the serial path,
    // which counts every sample it delivers.
    if (copying_ || splitting() || cutting() || trimming() || std::strcmp(target_->muxer, "flac") != 0 || threads < 2)
        return kSegmentsUnsuitable;
    auto write = [this](AVPacket* packet) {
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, current().encoder->time_base, current().stream->time_base);
        return writePacket(packet);
    };
    auto progress = [this](int64_t done, int64_t total) { progress_.update(done, total); };
    const SegmentedFlacJob job{request_.sources,         sourceFormat_->demuxer, firstParams_.get(),
                               firstTimeBase_,           current().encoder.get(), encoderFrameSamples_,
                               threads,                  request_.segments.samples, write, progress};
    SegmentedFlacReport report;
    const uint32_t result = encodeFlacInSegments(job, control_, &report);
    if (result == kSegmentsUnsuitable) {
        outputs_.clear();
        if (uint32_t reopened = openSource(0)) return reopened;
        if (uint32_t reopened = openOutput(0)) return reopened;
    }
    if (result) return result;
    segmentThreads_ = threads;
    streamSamples_ = report.samples;
    deliveredUnits_ = report.decodedFrames;
    chapterStarts_ = report.sourceStarts;
    if (uint32_t ended = endOutput()) return ended;
    return deliveredUnits_ ? CORVANE_OK : CORVANE_ERR_INPUT;
}

uint32_t Converter::transferSource(int64_t bytesBefore, int64_t totalBytes) {
    AVPacket* packet = packet_.get();
    for (;;) {
        if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
        const int readResult = av_read_frame(input_.get(), packet);
        if (readResult == AVERROR_EOF) return CORVANE_OK;
        if (readResult < 0) return CORVANE_ERR_INPUT;
        if (packet->stream_index != sourceStream_) {
            av_packet_unref(packet);
            continue;
        }
        // Every packet of these codecs decodes to its duration.
        if (packet->duration > 0) sourceTicks_ += packet->duration;
        const int64_t position = packet->pos >= 0 ? packet->pos + packet->size : avio_tell(input_->pb);
        if (copyingRawBytes_) {
            // The stream starts with the first packet's bytes: whatever lay
            // before them (an ID3 tag, the tail of a frame cut off by the
            // extraction) the demuxer leaves out, and so does the copy.
            const int64_t resumeAt = avio_tell(input_->pb);
            const int64_t from = sourceOffsetOf(packet);
            if (from >= 0) {
                av_packet_unref(packet);
                return copyRawBytes(from, bytesBefore, totalBytes);
            }
            copyingRawBytes_ = false;
            if (avio_seek(input_->pb, resumeAt, SEEK_SET) < 0) return CORVANE_ERR_INPUT;
        }
        const uint32_t result = copying_ ? copyPacket(packet) : decodePacket(packet);
        av_packet_unref(packet);
        if (result) return result;
        progress_.update(bytesBefore + position, totalBytes);
    }
}

// Flushes the current output's encoder and writes its trailer; the file
// stays staged until every output is complete.
uint32_t Converter::endOutput() {
    Output& out = current();
    if (!copying_ && !segmentThreads_) {
        if (uint32_t result = encodeQueued(true)) return result;
        if (uint32_t result = encode(nullptr)) return result;
        if (uint32_t result = writeHeldPacket()) return result;
    }
    if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
    // The moov atom the trailer writes gets the gapless record of players
    // that do not read the edit list.
    const bool gapless = target_->tags == TagStyle::Mp4 && out.amendable;
    if (uint32_t result = amendMarksEnd(out)) return result;
    if (gapless) out.amendable->holdFrom(avio_tell(out.muxer->pb));
    if (av_write_trailer(out.muxer.get()) < 0) return outputFailure(CORVANE_ERR_CODEC);
    if (gapless) {
        const AVCodecContext* enc = out.encoder.get();
        const int64_t priming = enc->initial_padding;
        const int64_t padding = std::max<int64_t>(0, out.encodedPackets * enc->frame_size - priming - out.nextPts);
        if (!addItunesGapless(out.amendable->held(), priming, padding, out.nextPts)) return CORVANE_ERR_CODEC;
    }
    if (out.writeFailed()) return CORVANE_ERR_OUTPUT;
    if (!out.release()) return CORVANE_ERR_OUTPUT;
#if defined(__GLIBC__)
    // glibc keeps the freed encoder's pages, scattered among the next
    // chapter's, resident; a long split would grow by them chapter after
    // chapter.
    if (splitting()) malloc_trim(0);
#endif
    return CORVANE_OK;
}

uint32_t Converter::commitOutputs() {
    for (const std::unique_ptr<Output>& out : outputs_) {
        if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
        if (!out->staged.commit()) return CORVANE_ERR_OUTPUT;
    }
    return CORVANE_OK;
}

uint32_t Converter::copyPacket(AVPacket* packet) {
    Output& out = current();
    packet->stream_index = 0;
    packet->pos = -1;
    const AVRational sourceBase = input_->streams[sourceStream_]->time_base;
    if (trimming()) {
        // A frame is the file's when it plays the greater part of its
        // samples within the kept ones.
        const int64_t length = av_rescale_q(packet->duration, sourceBase, AVRational{1, firstParams_->sample_rate});
        const int64_t twiceMiddle = 2 * copyPosition_ + length;
        copyPosition_ += length;
        if (twiceMiddle < 2 * keepFrom_ || (keepTo_ != INT64_MAX && twiceMiddle >= 2 * keepTo_)) return CORVANE_OK;
    }
    av_packet_rescale_ts(packet, sourceBase, out.stream->time_base);
    // Each source's timestamps start again at zero.
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += out.copyOffset;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += out.copyOffset;
    if (packet->pts != AV_NOPTS_VALUE) out.nextPts = std::max(out.nextPts, packet->pts + packet->duration);
    streamSamples_ += av_rescale_q(packet->duration, out.stream->time_base, AVRational{1, firstParams_->sample_rate});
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

uint32_t Converter::copyRawBytes(int64_t from, int64_t bytesBefore, int64_t totalBytes) {
    AVIOContext* in = input_->pb;
    if (avio_seek(in, from, SEEK_SET) < 0) return CORVANE_ERR_INPUT;
    std::vector<unsigned char> chunk(kRawCopyChunkBytes);
    for (;;) {
        if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
        const int got = avio_read(in, chunk.data(), kRawCopyChunkBytes);
        if (got == AVERROR_EOF || got == 0) break;
        if (got < 0) return CORVANE_ERR_INPUT;
        AVIOContext* out = current().staged.io();
        avio_write(out, chunk.data(), got);
        if (out->error) return CORVANE_ERR_OUTPUT;
        ++deliveredUnits_;
        progress_.update(bytesBefore + avio_tell(in), totalBytes);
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
    if (passThrough_) return queueForEncoding(frame->extended_data, frame->nb_samples);
    if (uint32_t result = resampleInto(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples)) {
        return result;
    }
    return encodeQueued(false);
}

// Samples in the encoder's format go to the current output, up to the cut
// where the next one begins.
uint32_t Converter::queueForEncoding(uint8_t* const* data, int samples) {
    const bool planar = av_sample_fmt_is_planar(encoderFormat_);
    const int channels = encoderLayout_.channels();
    const int sampleBytes = av_get_bytes_per_sample(encoderFormat_) * (planar ? 1 : channels);
    if (planar && channels > kMaxSourceChannels) return CORVANE_ERR_CODEC;
    int done = 0;
    while (done < samples) {
        // Samples outside the kept ones go nowhere.
        if (streamSamples_ < keepFrom_) {
            const int skip = static_cast<int>(std::min<int64_t>(samples - done, keepFrom_ - streamSamples_));
            streamSamples_ += skip;
            done += skip;
            continue;
        }
        if (streamSamples_ >= keepTo_) return CORVANE_OK;
        int take = static_cast<int>(std::min<int64_t>(samples - done, keepTo_ - streamSamples_));
        int64_t cut = 0;
        if (nextCut(&cut)) {
            if (streamSamples_ >= cut) {
                if (uint32_t result = endOutput()) return result;
                if (uint32_t result = openOutput(outputs_.size())) return result;
                continue;
            }
            take = static_cast<int>(std::min<int64_t>(take, cut - streamSamples_));
        }
        void* from[kMaxSourceChannels];
        for (int c = 0; c < (planar ? channels : 1); ++c) from[c] = data[c] + static_cast<size_t>(done) * sampleBytes;
        if (av_audio_fifo_write(current().fifo.get(), from, take) < take) return CORVANE_ERR_CODEC;
        streamSamples_ += take;
        done += take;
        if (uint32_t result = encodeQueued(false)) return result;
    }
    return CORVANE_OK;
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

    passThrough_ = frame->format == encoderFormat_ && frame->sample_rate == encoderRate_ &&
                   frameLayout == encoderLayout_;
    if (passThrough_) return CORVANE_OK;

    SwrContext* swr = nullptr;
    // This FFmpeg's prototype takes the layouts as non-const but only reads them.
    if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&encoderLayout_.get()), encoderFormat_, encoderRate_,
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
    do {
        const int room = swr_get_out_samples(resampler_.get(), inputSamples);
        if (room < 0) return CORVANE_ERR_CODEC;
        if (room > resampleCapacity_) {
            releaseResampleBuffer();
            if (av_samples_alloc_array_and_samples(&resampleBuffer_, nullptr, encoderLayout_.channels(), room,
                                                   encoderFormat_, 0) < 0) {
                return CORVANE_ERR_CODEC;
            }
            resampleCapacity_ = room;
        }
        const int produced = swr_convert(resampler_.get(), resampleBuffer_, resampleCapacity_, input, inputSamples);
        if (produced < 0) return CORVANE_ERR_CODEC;
        if (produced == 0) break;
        if (uint32_t result = queueForEncoding(resampleBuffer_, produced)) return result;
        // Draining (no input) repeats until the resampler has nothing left.
        if (input) break;
    } while (true);
    return CORVANE_OK;
}

uint32_t Converter::encodeQueued(bool final) {
    Output& out = current();
    const AVCodecContext* enc = out.encoder.get();
    AVFrame* frame = toEncode_.get();
    for (;;) {
        const int queued = av_audio_fifo_size(out.fifo.get());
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
        if (av_audio_fifo_read(out.fifo.get(), reinterpret_cast<void**>(frame->data), samples) < samples) {
            return CORVANE_ERR_CODEC;
        }
        frame->pts = out.nextPts;
        out.nextPts += samples;
        if (uint32_t result = encode(frame)) return result;
    }
}

uint32_t Converter::encode(const AVFrame* frame) {
    Output& out = current();
    const int sendResult = avcodec_send_frame(out.encoder.get(), frame);
    if (sendResult < 0 && sendResult != AVERROR_EOF) return CORVANE_ERR_CODEC;
    AVPacket* packet = encodedPacket_.get();
    for (;;) {
        const int receiveResult = avcodec_receive_packet(out.encoder.get(), packet);
        if (receiveResult == AVERROR(EAGAIN) || receiveResult == AVERROR_EOF) return CORVANE_OK;
        if (receiveResult < 0) return CORVANE_ERR_CODEC;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, out.encoder->time_base, out.stream->time_base);
        const uint32_t result = writeEncodedPacket(packet);
        av_packet_unref(packet);
        if (result) return result;
    }
}

uint32_t Converter::writeEncodedPacket(AVPacket* packet) {
    Output& out = current();
    ++out.encodedPackets;
    if (!out.held) return writePacket(packet);
    if (out.held->data) {
        if (uint32_t result = writePacket(out.held.get())) return result;
        av_packet_unref(out.held.get());
    }
    av_packet_move_ref(out.held.get(), packet);
    return CORVANE_OK;
}

// FFmpeg's mp3 muxer takes the file's padding from the last packet's end
// trim alone, so when the encoder's last frame is all padding, the part of
// the frame before it is lost and the file plays that many samples too
// long. The last packet here says the whole of it.
uint32_t Converter::writeHeldPacket() {
    Output& out = current();
    AVPacket* last = out.held ? out.held.get() : nullptr;
    if (!last || !last->data) return CORVANE_OK;
    const AVCodecContext* enc = out.encoder.get();
    const int64_t padding = out.encodedPackets * enc->frame_size - enc->initial_padding - out.nextPts;
    size_t size = 0;
    uint8_t* trim = av_packet_get_side_data(last, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!trim || size < 10) {
        trim = av_packet_new_side_data(last, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!trim) return CORVANE_ERR_CODEC;
        std::memset(trim, 0, 10);
    }
    if (padding > 0 && padding <= UINT32_MAX) {
        const auto value = static_cast<uint32_t>(padding);
        for (int i = 0; i < 4; ++i) trim[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    const uint32_t result = writePacket(last);
    av_packet_unref(last);
    return result;
}

uint32_t Converter::writePacket(AVPacket* packet) {
    Output& out = current();
    if (av_write_frame(out.muxer.get(), packet) < 0) return outputFailure(CORVANE_ERR_CODEC);
    // Write errors surface in the I/O context, possibly before the muxer
    // reports anything.
    return out.writeFailed() ? CORVANE_ERR_OUTPUT : CORVANE_OK;
}

uint32_t Converter::outputFailure(uint32_t otherwise) const {
    if (outputs_.empty()) return otherwise;
    const Output& out = *outputs_.back();
    if (!out.staged.io()) return otherwise;
    return out.writeFailed() ? CORVANE_ERR_OUTPUT : otherwise;
}

}  // namespace

uint32_t convert(const ConversionRequest& request, ConversionControl& control, ConversionReport* report) {
    ConversionShare share;
    Converter converter(request, control);
    return converter.run(report);
}

}  // namespace corvane
