#include "segmented_flac.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "corvane/corvane.h"
#include "formats.h"

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/md5.h>
}

namespace corvane {

namespace {

std::atomic<unsigned> gRunningConversions{0};

// Each worker holds a FLAC encoder of its own (FFmpeg zero-fills 6.8 MB for
// one) and segments in flight: four take a long stream to well under half
// of one encoder's time, more gain little for the memory.
constexpr unsigned kMaxThreads = 4;
// About 1.4 s at 48 kHz: the pre-roll costs under 1%, a segment's samples
// stay under 2 MB for 5.1, and the encoders start soon after the first
// segments and finish soon after the last (longer segments measured
// slower on 4 and on 15 cores).
constexpr int64_t kDefaultSegmentSamples = INT64_C(1) << 16;
// How far back a segment may reach for a frame that decodes cleanly when
// the frames before it are damaged.
constexpr size_t kHistoryPackets = 64;
constexpr int kMaxConsecutiveDecodeFailures = 1000;
constexpr int kStreamInfoBytes = 34;

unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Frames a decoder needs before its output equals a decode from the
// stream's start: DTS carries over one frame's overlap, PCM nothing. Other
// decoders keep state that no pre-roll restores (AC-3 fills the mantissas
// it sends no bits for with noise from a generator that runs on across
// frames; FFmpeg's MPEG audio decoder keeps the position of its synthesis
// ring), or are not known to forget: their segments are decoded one after
// the other by one decoder, ahead of the encoders, and only the encoding
// is shared.
constexpr size_t kChained = SIZE_MAX;
size_t prerollFrames(AVCodecID codec) {
    if (isPcm(codec)) return 0;
    if (codec == AV_CODEC_ID_DTS) return 1;
    return kChained;
}

struct Segment {
    std::vector<Packet> history;  // the packets just before it, oldest first
    bool historyFromStart = false;  // history reaches the stream's first packet
    std::vector<Packet> packets;
    int64_t sourceBytes = 0;  // progress once written
    bool startsSource = false;

    enum class State { Demuxed, Decoding, Decoded, Encoding, Encoded } state = State::Demuxed;
    std::vector<uint8_t> pcm;  // the encoder's packed format
    int64_t samples = 0;
    int64_t frames = 0;
    int64_t start = -1;  // first sample in the stream, once known
    int64_t firstFrame = 0;
    std::vector<Packet> encoded;  // numbered as in the whole stream
    bool hashed = false;          // its samples are in the MD5
};

// Decoded frames into the encoder's format; keeps its resampler while the
// frames' format and layout stay.
struct FrameConverter {
    Resampler resampler;
    int format = AV_SAMPLE_FMT_NONE;
    ChannelLayout layout;
};

class SegmentedEncoder {
public:
    SegmentedEncoder(const SegmentedFlacJob& job, ConversionControl& control)
        : job_(job), control_(control), bytesPerSample_(av_get_bytes_per_sample(job.encoder->sample_fmt)),
          channels_(job.encoder->ch_layout.nb_channels), encoderLayout_(job.encoder->ch_layout) {}
    ~SegmentedEncoder() { stopWorkers(); }

    uint32_t run(SegmentedFlacReport* report);

private:
    using Job = std::function<uint32_t(unsigned worker)>;

    void startWorkers();
    void stopWorkers();
    void work(unsigned worker);
    void post(Job job, bool first = false);

    uint32_t openSource(size_t index);
    uint32_t demuxSegment(bool* any);
    uint32_t decode(Segment& segment);
    uint32_t decodePackets(AVCodecContext* decoder, const std::vector<Packet>& packets, size_t from, Segment* into,
                           bool* firstClean);
    uint32_t appendFrame(const AVFrame* frame, FrameConverter& converter, Segment& into);
    uint32_t hash(Segment& segment);
    uint32_t encode(Segment& segment, const std::vector<const Segment*>& after, unsigned worker, int64_t total);
    void gather(const std::vector<const Segment*>& from, int64_t at, int64_t to, uint8_t* out) const;
    uint32_t writeFront();
    uint32_t finish();
    CodecContext openEncoder() const;
    CodecContext openDecoder() const;

    // Under mutex_.
    void schedule();
    int64_t decodedEnd() const;
    bool allDecoded() const;

    const SegmentedFlacJob& job_;
    ConversionControl& control_;
    const int bytesPerSample_;
    const int channels_;
    const ChannelLayout encoderLayout_;

    // Demuxing, on the calling thread.
    InputFormat input_;
    int sourceStream_ = -1;
    size_t source_ = 0;
    bool eof_ = false;
    int64_t bytesBefore_ = 0;
    int64_t totalBytes_ = 0;
    std::deque<Packet> recent_;  // the last packets read, for the next segment's history
    bool recentFromStart_ = true;
    bool nextStartsSource_ = true;

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable jobDone_;
    std::deque<Job> jobs_;
    std::vector<std::thread> workers_;
    std::vector<CodecContext> encoders_;  // one per worker, used by it alone
    CodecContext chainedDecoder_;         // decodes every segment in turn, where segments cannot start afresh
    bool chainBusy_ = false;
    bool hashBusy_ = false;
    // Sample buffers of written segments, for the next ones: the pages stay
    // mapped instead of faulting in anew in every thread's heap.
    std::vector<std::vector<uint8_t>> spare_;
    bool quit_ = false;
    uint32_t failure_ = CORVANE_OK;
    std::deque<std::unique_ptr<Segment>> window_;  // read and not yet written, in order

    // Writing, on the calling thread.
    int64_t written_ = 0;  // samples
    int64_t frames_ = 0;
    int64_t minFrameBytes_ = INT64_MAX;
    int64_t maxFrameBytes_ = 0;
    int64_t decodedFrames_ = 0;
    std::vector<uint64_t> sourceStarts_;
    struct Md5Freer {
        void operator()(AVMD5* md5) const { av_free(md5); }
    };
    std::unique_ptr<AVMD5, Md5Freer> md5_{av_md5_alloc()};
    std::vector<uint8_t> md5Buffer_;
};

void SegmentedEncoder::startWorkers() {
    encoders_.resize(job_.threads);
    for (unsigned i = 0; i < job_.threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

void SegmentedEncoder::stopWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void SegmentedEncoder::work(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        uint32_t result = CORVANE_ERR_CODEC;
        try {
            result = job(worker);
        } catch (...) {
            // Out of memory: the conversion fails, the thread goes on.
        }
        lock.lock();
        if (result && !failure_) failure_ = result;
        jobDone_.notify_all();
    }
}

void SegmentedEncoder::post(Job job, bool first) {
    if (first) jobs_.push_front(std::move(job));
    else jobs_.push_back(std::move(job));
    workReady_.notify_one();
}

uint32_t SegmentedEncoder::openSource(size_t index) {
    input_.reset();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const std::string url = "file:" + job_.sources[index];
    const int result = avformat_open_input(&opened, url.c_str(), av_find_input_format(job_.demuxer), &options);
    av_dict_free(&options);
    if (result < 0) return kSegmentsUnsuitable;
    input_.reset(opened);
    if (avformat_find_stream_info(opened, nullptr) < 0) return kSegmentsUnsuitable;
    sourceStream_ = av_find_best_stream(opened, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (sourceStream_ < 0) return kSegmentsUnsuitable;
    const AVStream* stream = opened->streams[sourceStream_];
    // Anything a later source changes is the serial path's to judge.
    if (stream->codecpar->codec_id != job_.stream->codec_id ||
        stream->codecpar->sample_rate != job_.stream->sample_rate ||
        av_cmp_q(stream->time_base, job_.timeBase) != 0) {
        return kSegmentsUnsuitable;
    }
    nextStartsSource_ = true;
    return CORVANE_OK;
}

// A packet with bytes of its own. The packets kept for the next segment's
// pre-roll are read on the demuxing thread while a worker decodes and drops
// the segment's own: sharing one buffer between them would leave its last
// release to whichever thread comes last.
Packet OwnCopy(const AVPacket* packet) {
    Packet copy(av_packet_alloc());
    if (!copy || av_new_packet(copy.get(), packet->size) < 0) return nullptr;
    if (packet->size > 0) std::memcpy(copy->data, packet->data, static_cast<size_t>(packet->size));
    if (av_packet_copy_props(copy.get(), packet) < 0) return nullptr;
    return copy;
}

// Reads the next segment's packets: up to the planned length, ending early
// at the end of a source so that each source starts a segment.
uint32_t SegmentedEncoder::demuxSegment(bool* any) {
    *any = false;
    if (eof_) return CORVANE_OK;
    auto segment = std::make_unique<Segment>();
    for (const Packet& old : recent_) {
        segment->history.push_back(OwnCopy(old.get()));
        if (!segment->history.back()) return CORVANE_ERR_CODEC;
    }
    segment->historyFromStart = recentFromStart_;
    segment->startsSource = nextStartsSource_;
    nextStartsSource_ = false;
    int64_t planned = 0;
    while (planned < job_.segmentSamples) {
        Packet packet(av_packet_alloc());
        if (!packet) return CORVANE_ERR_CODEC;
        const int read = av_read_frame(input_.get(), packet.get());
        if (read == AVERROR_EOF) {
            bytesBefore_ += fileBytes(job_.sources[source_]);
            if (++source_ >= job_.sources.size()) {
                eof_ = true;
            } else if (uint32_t result = openSource(source_)) {
                return result;
            }
            break;
        }
        if (read < 0) return CORVANE_ERR_INPUT;
        if (packet->stream_index != sourceStream_) continue;
        const int64_t position = packet->pos >= 0 ? packet->pos + packet->size : avio_tell(input_->pb);
        segment->sourceBytes = bytesBefore_ + position;
        planned += packet->duration > 0
                       ? av_rescale_q(packet->duration, job_.timeBase, AVRational{1, job_.stream->sample_rate})
                       : job_.frameSamples;
        recent_.push_back(OwnCopy(packet.get()));
        if (!recent_.back()) return CORVANE_ERR_CODEC;
        if (recent_.size() > kHistoryPackets) {
            recent_.pop_front();
            recentFromStart_ = false;
        }
        segment->packets.push_back(std::move(packet));
    }
    segment->sourceBytes = std::max(segment->sourceBytes, bytesBefore_);
    if (segment->packets.empty() && !segment->startsSource) return CORVANE_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    window_.push_back(std::move(segment));
    *any = true;
    return CORVANE_OK;
}

CodecContext SegmentedEncoder::openDecoder() const {
    const AVCodec* codec = avcodec_find_decoder(job_.stream->codec_id);
    if (!codec) return nullptr;
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), job_.stream) < 0) return nullptr;
    decoder->pkt_timebase = job_.timeBase;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
    return decoder;
}

CodecContext SegmentedEncoder::openEncoder() const {
    const AVCodecContext* model = job_.encoder;
    CodecContext encoder(avcodec_alloc_context3(model->codec));
    if (!encoder) return nullptr;
    AVCodecContext* enc = encoder.get();
    enc->sample_fmt = model->sample_fmt;
    enc->bits_per_raw_sample = model->bits_per_raw_sample;
    enc->sample_rate = model->sample_rate;
    enc->time_base = model->time_base;
    enc->flags = model->flags;
    enc->compression_level = model->compression_level;
    enc->strict_std_compliance = model->strict_std_compliance;
    if (av_channel_layout_copy(&enc->ch_layout, &model->ch_layout) < 0) return nullptr;
    if (avcodec_open2(enc, model->codec, nullptr) < 0 || enc->frame_size != job_.frameSamples) return nullptr;
    return encoder;
}

// The frames before the segment go through the decoder first, their output
// dropped. Behind a damaged frame the decoder's state is that of the last
// frame that decoded, so the pre-roll reaches back (doubling) until its
// first frame decodes cleanly, or to the stream's start.
uint32_t SegmentedEncoder::decode(Segment& segment) {
    const size_t wanted = prerollFrames(job_.stream->codec_id);
    bool clean = false;
    if (wanted == kChained) {
        if (!chainedDecoder_) chainedDecoder_ = openDecoder();
        if (!chainedDecoder_) return CORVANE_ERR_CODEC;
        segment.history.clear();
        if (uint32_t result = decodePackets(chainedDecoder_.get(), segment.packets, 0, &segment, &clean)) return result;
        segment.packets.clear();
        return CORVANE_OK;
    }
    CodecContext decoder;
    size_t preroll = std::min(wanted, segment.history.size());
    for (;;) {
        decoder = openDecoder();
        if (!decoder) return CORVANE_ERR_CODEC;
        if (preroll == 0) break;
        bool clean = false;
        if (uint32_t result =
                decodePackets(decoder.get(), segment.history, segment.history.size() - preroll, nullptr, &clean)) {
            return result;
        }
        if (clean && preroll >= wanted) break;
        if (preroll == segment.history.size()) {
            if (segment.historyFromStart) break;
            return kSegmentsUnsuitable;
        }
        preroll = std::min(segment.history.size(), std::max(preroll * 2, wanted));
    }
    segment.history.clear();
    if (uint32_t result = decodePackets(decoder.get(), segment.packets, 0, &segment, &clean)) return result;
    segment.packets.clear();
    return CORVANE_OK;
}

// With `into` null the output is dropped. `firstClean`: the first packet
// was taken and gave audio without complaint.
uint32_t SegmentedEncoder::decodePackets(AVCodecContext* decoder, const std::vector<Packet>& packets, size_t from,
                                         Segment* into, bool* firstClean) {
    Frame frame(av_frame_alloc());
    if (!frame) return CORVANE_ERR_CODEC;
    int failures = 0;
    *firstClean = false;
    FrameConverter converter;
    for (size_t i = from; i < packets.size(); ++i) {
        const bool first = i == from;
        bool clean = true;
        bool gave = false;
        const int sent = avcodec_send_packet(decoder, packets[i].get());
        if (sent == AVERROR(ENOMEM)) return CORVANE_ERR_CODEC;
        if (sent < 0) clean = false;
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
            if (received == AVERROR(ENOMEM)) return CORVANE_ERR_CODEC;
            if (received < 0) {
                clean = false;
                if (++failures > kMaxConsecutiveDecodeFailures) return CORVANE_ERR_CODEC;
                continue;
            }
            failures = 0;
            if (frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) {
                clean = false;
                av_frame_unref(frame.get());
                continue;
            }
            gave = true;
            if (into) {
                ++into->frames;
                const uint32_t result = appendFrame(frame.get(), converter, *into);
                if (result) return result;
            }
            av_frame_unref(frame.get());
        }
        if (first) *firstClean = clean && gave;
    }
    return CORVANE_OK;
}

// Into the encoder's format as the serial conversion makes it: as it is
// when it matches, else through a resampler that only converts (a change
// of rate would carry state across the segment's edge).
uint32_t SegmentedEncoder::appendFrame(const AVFrame* frame, FrameConverter& converter, Segment& into) {
    if (frame->nb_samples <= 0) return CORVANE_OK;
    if (frame->sample_rate != job_.encoder->sample_rate) return kSegmentsUnsuitable;
    const ChannelLayout layout = normalizedLayout(frame->ch_layout);
    const size_t bytes = static_cast<size_t>(frame->nb_samples) * channels_ * bytesPerSample_;
    const size_t at = into.pcm.size();
    if (into.pcm.capacity() == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            into.pcm = std::move(spare_.back());
            spare_.pop_back();
            into.pcm.clear();
        }
    }
    if (into.pcm.capacity() < at + bytes) {
        // Room for the planned length and a frame over, at once: growing
        // step by step would copy and fault the pages in again.
        const size_t planned = static_cast<size_t>(job_.segmentSamples + 2 * job_.frameSamples) * channels_ * bytesPerSample_;
        into.pcm.reserve(std::max(planned, 2 * (at + bytes)));
    }
    into.pcm.resize(at + bytes);
    uint8_t* out = into.pcm.data() + at;
    if (frame->format == job_.encoder->sample_fmt && layout == encoderLayout_) {
        std::memcpy(out, frame->extended_data[0], bytes);
    } else {
        if (!converter.resampler || converter.format != frame->format || !(converter.layout == layout)) {
            SwrContext* swr = nullptr;
            if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&encoderLayout_.get()),
                                    job_.encoder->sample_fmt, frame->sample_rate,
                                    const_cast<AVChannelLayout*>(&layout.get()),
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0) {
                return CORVANE_ERR_CODEC;
            }
            converter.resampler.reset(swr);
            if (swr_init(swr) < 0) return CORVANE_ERR_CODEC;
            converter.format = frame->format;
            converter.layout = layout;
        }
        const int made = swr_convert(converter.resampler.get(), &out, frame->nb_samples,
                                     const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (made != frame->nb_samples) return made < 0 ? CORVANE_ERR_CODEC : kSegmentsUnsuitable;
    }
    into.samples += frame->nb_samples;
    return CORVANE_OK;
}

// Samples [from, to) of the stream, from the segments given.
void SegmentedEncoder::gather(const std::vector<const Segment*>& segments, int64_t from, int64_t to,
                              uint8_t* out) const {
    const size_t sampleBytes = static_cast<size_t>(channels_) * bytesPerSample_;
    for (const Segment* segment : segments) {
        if (from >= to) return;
        const int64_t end = segment->start + segment->samples;
        if (from >= end) continue;
        const int64_t take = std::min(to, end) - from;
        std::memcpy(out, segment->pcm.data() + static_cast<size_t>(from - segment->start) * sampleBytes,
                    static_cast<size_t>(take) * sampleBytes);
        out += static_cast<size_t>(take) * sampleBytes;
        from += take;
    }
}

// The FLAC frames that begin in the segment; the last may take samples of
// the segments after it (`after`, decoded, held until this one is written).
// `total`: the stream's length, or -1 while unknown.
uint32_t SegmentedEncoder::encode(Segment& segment, const std::vector<const Segment*>& after, unsigned worker,
                                  int64_t total) {
    const int64_t size = job_.frameSamples;
    const int64_t end = segment.start + segment.samples;
    Frame frame(av_frame_alloc());
    Packet packet(av_packet_alloc());
    if (!frame || !packet) return CORVANE_ERR_CODEC;
    std::vector<uint8_t> renumbered;
    for (int64_t at = segment.firstFrame * size; at < end; at += size) {
        const int64_t to = total >= 0 ? std::min(at + size, total) : at + size;
        const int samples = static_cast<int>(to - at);
        // An encoder that took a short frame keeps a smaller bound for the
        // frames after it: the stream's last frame gets one of its own.
        CodecContext lastFrameEncoder;
        if (samples < size) lastFrameEncoder = openEncoder();
        CodecContext& shared = encoders_[worker];
        if (!shared && samples == size) shared = openEncoder();
        AVCodecContext* encoder = samples < size ? lastFrameEncoder.get() : shared.get();
        if (!encoder) return CORVANE_ERR_CODEC;
        av_frame_unref(frame.get());
        frame->nb_samples = samples;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0) {
            return CORVANE_ERR_CODEC;
        }
        gather(after, at, to, frame->data[0]);
        frame->pts = at;
        if (avcodec_send_frame(encoder, frame.get()) < 0) return CORVANE_ERR_CODEC;
        for (;;) {
            const int received = avcodec_receive_packet(encoder, packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
            if (received < 0) return CORVANE_ERR_CODEC;
            // Numbered as the frame it is in the whole stream.
            const uint64_t number = static_cast<uint64_t>(segment.firstFrame) + segment.encoded.size();
            if (!renumberFlacFrame(packet->data, packet->size, number, &renumbered)) return CORVANE_ERR_CODEC;
            Packet numbered(av_packet_alloc());
            if (!numbered || av_new_packet(numbered.get(), static_cast<int>(renumbered.size())) < 0)
                return CORVANE_ERR_CODEC;
            std::memcpy(numbered->data, renumbered.data(), renumbered.size());
            numbered->pts = packet->pts;
            numbered->dts = packet->dts;
            numbered->duration = packet->duration;
            av_packet_unref(packet.get());
            segment.encoded.push_back(std::move(numbered));
        }
    }
    return CORVANE_OK;
}

int64_t SegmentedEncoder::decodedEnd() const {
    int64_t end = 0;
    for (const std::unique_ptr<Segment>& segment : window_) {
        if (segment->start < 0) break;
        end = segment->start + segment->samples;
    }
    return end;
}

bool SegmentedEncoder::allDecoded() const {
    for (const std::unique_ptr<Segment>& segment : window_) {
        if (segment->state == Segment::State::Demuxed || segment->state == Segment::State::Decoding) return false;
    }
    return true;
}

void SegmentedEncoder::schedule() {
    int64_t next = written_;
    const bool chained = prerollFrames(job_.stream->codec_id) == kChained;
    for (const std::unique_ptr<Segment>& segment : window_) {
        Segment* s = segment.get();
        if (s->state != Segment::State::Demuxed) continue;
        // In order, one at a time, when one decoder takes them all.
        if (chained && chainBusy_) break;
        chainBusy_ = chained;
        s->state = Segment::State::Decoding;
        post([this, s](unsigned) {
            const uint32_t result = decode(*s);
            std::lock_guard<std::mutex> lock(mutex_);
            if (!result) s->state = Segment::State::Decoded;
            chainBusy_ = false;
            return result;
        }, chained);  // the chain feeds every encoder: it goes ahead of them
        if (chained) break;
    }
    if (!hashBusy_) {
        for (const std::unique_ptr<Segment>& segment : window_) {
            Segment* s = segment.get();
            if (s->hashed) continue;
            if (s->state == Segment::State::Demuxed || s->state == Segment::State::Decoding) break;
            hashBusy_ = true;
            post([this, s](unsigned) {
                const uint32_t result = hash(*s);
                std::lock_guard<std::mutex> lock(mutex_);
                s->hashed = !result;
                hashBusy_ = false;
                return result;
            }, true);
            break;
        }
    }
    // Starts are known along the decoded run at the window's front.
    for (const std::unique_ptr<Segment>& segment : window_) {
        if (segment->state == Segment::State::Demuxed || segment->state == Segment::State::Decoding) break;
        if (segment->start < 0) {
            segment->start = next;
            segment->firstFrame = (next + job_.frameSamples - 1) / job_.frameSamples;
        }
        next = segment->start + segment->samples;
    }
    const bool complete = eof_ && allDecoded();
    const int64_t available = decodedEnd();
    for (const std::unique_ptr<Segment>& segment : window_) {
        Segment* s = segment.get();
        if (s->start < 0) break;
        if (s->state != Segment::State::Decoded) continue;
        const int64_t end = s->start + s->samples;
        const int64_t lastFrameEnd = (end + job_.frameSamples - 1) / job_.frameSamples * job_.frameSamples;
        if (!complete && available < lastFrameEnd) continue;
        s->state = Segment::State::Encoding;
        const int64_t total = complete ? available : -1;
        // Workers never walk the window, which this thread changes.
        std::vector<const Segment*> from;
        for (const std::unique_ptr<Segment>& other : window_) {
            if (other->start < 0 || other->start >= lastFrameEnd) continue;
            if (other->start + other->samples > s->firstFrame * job_.frameSamples) from.push_back(other.get());
        }
        post([this, s, from = std::move(from), total](unsigned worker) {
            const uint32_t result = encode(*s, from, worker, total);
            std::lock_guard<std::mutex> lock(mutex_);
            if (!result) s->state = Segment::State::Encoded;
            return result;
        });
    }
}

uint32_t SegmentedEncoder::writeFront() {
    Segment* segment = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        segment = window_.front().get();
    }
    if (segment->startsSource) sourceStarts_.push_back(static_cast<uint64_t>(segment->start));
    for (const Packet& packet : segment->encoded) {
        minFrameBytes_ = std::min<int64_t>(minFrameBytes_, packet->size);
        maxFrameBytes_ = std::max<int64_t>(maxFrameBytes_, packet->size);
        ++frames_;
        if (uint32_t result = job_.write(packet.get())) return result;
    }
    written_ += segment->samples;
    decodedFrames_ += segment->frames;
    if (job_.progress) job_.progress(segment->sourceBytes, totalBytes_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < job_.threads + 3) spare_.push_back(std::move(segment->pcm));
    window_.pop_front();
    return CORVANE_OK;
}

// The MD5 of FLAC's STREAMINFO is over the samples at their own depth,
// little-endian, in order: the segments go through it one after the other.
uint32_t SegmentedEncoder::hash(Segment& segment) {
    if (job_.encoder->bits_per_raw_sample > 16) {
        const size_t count = segment.pcm.size() / 4;
        constexpr size_t kPiece = 1 << 14;
        md5Buffer_.resize(kPiece * 3);
        for (size_t done = 0; done < count; done += kPiece) {
            const size_t n = std::min(kPiece, count - done);
            const uint8_t* in = segment.pcm.data() + done * 4;
            for (size_t i = 0; i < n; ++i)
                AV_WL24(md5Buffer_.data() + 3 * i, static_cast<int32_t>(AV_RN32(in + 4 * i)) >> 8);
            av_md5_update(md5_.get(), md5Buffer_.data(), n * 3);
        }
    } else {
        av_md5_update(md5_.get(), segment.pcm.data(), segment.pcm.size());
    }
    return CORVANE_OK;
}

// What the encoder's last, empty packet carries: the STREAMINFO of the
// whole stream.
uint32_t SegmentedEncoder::finish() {
    const AVCodecContext* model = job_.encoder;
    if (!model->extradata || model->extradata_size < kStreamInfoBytes) return CORVANE_ERR_CODEC;
    Packet last(av_packet_alloc());
    if (!last) return CORVANE_ERR_CODEC;
    uint8_t* info = av_packet_new_side_data(last.get(), AV_PKT_DATA_NEW_EXTRADATA, model->extradata_size);
    if (!info) return CORVANE_ERR_CODEC;
    std::memcpy(info, model->extradata, model->extradata_size);
    if (frames_ > 0) {
        AV_WB24(info + 4, static_cast<uint32_t>(minFrameBytes_));
        AV_WB24(info + 7, static_cast<uint32_t>(maxFrameBytes_));
    }
    const uint64_t head = AV_RB64(info + 10) & ~((UINT64_C(1) << 36) - 1);
    AV_WB64(info + 10, head | (static_cast<uint64_t>(written_) & ((UINT64_C(1) << 36) - 1)));
    av_md5_final(md5_.get(), info + 18);
    last->pts = written_;
    last->dts = written_;
    return job_.write(last.get());
}

uint32_t SegmentedEncoder::run(SegmentedFlacReport* report) {
    if (!md5_ || channels_ <= 0 || bytesPerSample_ <= 0 || job_.frameSamples <= 0) return CORVANE_ERR_CODEC;
    av_md5_init(md5_.get());
    for (const std::string& source : job_.sources) totalBytes_ += fileBytes(source);
    if (uint32_t result = openSource(0)) return result;
    startWorkers();
    // Enough segments read ahead for every worker and the two chains.
    const size_t window = job_.threads + 3;
    for (;;) {
        if (control_.shouldStop()) return CORVANE_ERR_STOPPED;
        size_t held = 0;
        bool frontEncoded = false;
        bool frontWaits = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_) return failure_;
            held = window_.size();
            if (!window_.empty()) {
                frontEncoded = window_.front()->state == Segment::State::Encoded && window_.front()->hashed;
                frontWaits = window_.front()->state == Segment::State::Decoded && allDecoded();
            }
        }
        if (frontEncoded) {
            if (uint32_t result = writeFront()) return result;
            continue;
        }
        // A front segment waiting for samples past the window (segments a
        // damaged run left empty) gets them read in.
        if (!eof_ && (held < window || frontWaits)) {
            bool any = false;
            if (uint32_t result = demuxSegment(&any)) return result;
            if (any || frontWaits) {
                std::lock_guard<std::mutex> lock(mutex_);
                schedule();
                continue;
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        schedule();
        if (eof_ && window_.empty()) break;
        if (window_.empty()) continue;
        if (window_.front()->state == Segment::State::Encoded && window_.front()->hashed) continue;
        jobDone_.wait_for(lock, std::chrono::milliseconds(20));
    }
    stopWorkers();
    if (uint32_t result = finish()) return result;
    if (report) {
        report->samples = written_;
        report->decodedFrames = decodedFrames_;
        report->sourceStarts = sourceStarts_;
    }
    return CORVANE_OK;
}

// UTF-8 as FLAC extends it to 36 bits.
void putCodedNumber(uint64_t value, std::vector<uint8_t>* out) {
    if (value < 0x80) {
        out->push_back(static_cast<uint8_t>(value));
        return;
    }
    int bytes = 2;
    while (bytes < 7 && value >= (UINT64_C(1) << (5 * bytes + 1))) ++bytes;
    const uint8_t lead = static_cast<uint8_t>(0xFF00 >> bytes);
    out->push_back(static_cast<uint8_t>(lead | (value >> (6 * (bytes - 1)))));
    for (int i = bytes - 2; i >= 0; --i) out->push_back(static_cast<uint8_t>(0x80 | ((value >> (6 * i)) & 0x3F)));
}

}  // namespace

ChannelLayout normalizedLayout(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) return ChannelLayout::withDefaultOrder(layout.nb_channels);
    return ChannelLayout(layout);
}

ConversionShare::ConversionShare() { gRunningConversions.fetch_add(1, std::memory_order_relaxed); }

ConversionShare::~ConversionShare() { gRunningConversions.fetch_sub(1, std::memory_order_relaxed); }

// Conversions side by side (a batch) already share the cores, and their
// encoders each the memory: only one that runs alone takes more cores.
unsigned ConversionShare::threads(const SegmentPlan& plan) {
    if (plan.threads) return plan.threads;
    if (gRunningConversions.load(std::memory_order_relaxed) > 1) return 1;
    return std::min(usableCores(), kMaxThreads);
}

uint32_t encodeFlacInSegments(const SegmentedFlacJob& job, ConversionControl& control, SegmentedFlacReport* report) {
    SegmentedFlacJob planned = job;
    if (planned.segmentSamples <= 0) planned.segmentSamples = kDefaultSegmentSamples;
    planned.threads = std::max(1u, planned.threads);
    SegmentedEncoder encoder(planned, control);
    return encoder.run(report);
}

bool renumberFlacFrame(const uint8_t* frame, int size, uint64_t number, std::vector<uint8_t>* out) {
    // Sync, block size and rate codes, channels and depth, then the coded
    // number; the CRC-16 ends the frame.
    if (!frame || size < 8 || frame[0] != 0xFF || frame[1] != 0xF8) return false;
    const uint8_t lead = frame[4];
    int numberBytes = 1;
    if (lead >= 0x80) {
        if (lead < 0xC0 || lead == 0xFF) return false;
        while (numberBytes < 7 && (lead & (0x80 >> numberBytes))) ++numberBytes;
    }
    const int blockCode = frame[2] >> 4;
    const int rateCode = frame[2] & 0x0F;
    const int extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode > 12 ? 2 : 0);
    const int headerEnd = 4 + numberBytes + extra;  // where the CRC-8 is
    if (headerEnd + 1 + 2 > size) return false;
    out->clear();
    out->reserve(static_cast<size_t>(size) + 8);
    out->insert(out->end(), frame, frame + 4);
    putCodedNumber(number, out);
    out->insert(out->end(), frame + 4 + numberBytes, frame + headerEnd);
    out->push_back(static_cast<uint8_t>(av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, out->data(), out->size())));
    out->insert(out->end(), frame + headerEnd + 1, frame + size - 2);
    const uint16_t crc = av_bswap16(av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, out->data(), out->size()));
    out->push_back(static_cast<uint8_t>(crc >> 8));
    out->push_back(static_cast<uint8_t>(crc & 0xFF));
    return true;
}

}  // namespace corvane
