// Owning handles for the FFmpeg objects a conversion uses, so every exit
// path releases them.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace corvane {

// Adapts FFmpeg's release functions to std::unique_ptr, one deleter per object type, and wraps
// channel layouts in a copyable value class. Many of those functions take a pointer to the pointer
// and null it; the deleters pass the address of their own by-value parameter, which is enough
// because unique_ptr drops its pointer itself. The pointer handles can only be moved, while each
// ChannelLayout holds its own deep copy.
struct InputFormatCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
// Output contexts use a caller-provided AVIOContext, so only the context
// itself is freed here.
struct OutputFormatFreer {
    void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
};
struct CodecContextFreer {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct CodecParametersFreer {
    void operator()(AVCodecParameters* params) const { avcodec_parameters_free(&params); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerFreer {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};
// Unlike most of its neighbours, this function takes the pointer itself, not its address.
struct SampleFifoFreer {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using InputFormat = std::unique_ptr<AVFormatContext, InputFormatCloser>;
using OutputFormat = std::unique_ptr<AVFormatContext, OutputFormatFreer>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;
using SampleFifo = std::unique_ptr<AVAudioFifo, SampleFifoFreer>;

// AVChannelLayout owns memory for custom orders; this keeps it released.
class ChannelLayout {
public:
    ChannelLayout() = default;
    // Deep copy: the source layout stays the caller's to release.
    explicit ChannelLayout(const AVChannelLayout& other) { av_channel_layout_copy(&layout_, &other); }
    ChannelLayout(const ChannelLayout& other) { av_channel_layout_copy(&layout_, &other.layout_); }
    ChannelLayout& operator=(const ChannelLayout& other) {
        // Without this test, self-assignment would release the layout before copying from it.
        if (this != &other) {
            av_channel_layout_uninit(&layout_);
            av_channel_layout_copy(&layout_, &other.layout_);
        }
        return *this;
    }
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }

    // Two channels give stereo; a count without a standard layout keeps the number but leaves the
    // order unspecified.
    static ChannelLayout withDefaultOrder(int channels) {
        ChannelLayout result;
        av_channel_layout_default(&result.layout_, channels);
        return result;
    }

    // Borrowed: valid while this object lives and is not assigned to.
    const AVChannelLayout& get() const { return layout_; }
    int channels() const { return layout_.nb_channels; }
    bool operator==(const ChannelLayout& other) const {
        // The comparison gives 0 for equal, 1 for different and a negative value on error, so an
        // invalid layout counts as unequal.
        return av_channel_layout_compare(&layout_, &other.layout_) == 0;
    }

private:
    // Must start zeroed, because av_channel_layout_copy releases the target's old contents first.
    AVChannelLayout layout_{};
};

}  // namespace corvane
