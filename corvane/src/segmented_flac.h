// One stream to FLAC on several cores. The sources' packets are cut into
// segments at audio frame boundaries; each segment is decoded on its own
// after a pre-roll of the frame(s) before it, whose output is dropped, so
// that the decoder's overlap state is the one a single decode would have
// (where a decoder's state reaches further back, one decoder takes the
// segments in turn, ahead of the encoders);
// the FLAC frames are encoded side by side and handed back in order, with
// their frame numbers and the STREAMINFO (sample count, frame sizes, MD5
// of every sample in order) those of one encoder that saw the whole stream.
// FLAC frames depend on nothing but their own samples and number, so the
// file's bytes are those of the serial encode.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversion_control.h"
#include "ffmpeg_handles.h"

namespace corvane {

// How a request splits its work; the defaults suit every host.
struct SegmentPlan {
    // 0: up to four of the cores this process may run on when no other
    // conversion runs in it, else one; 1: no segments.
    unsigned threads = 0;
    // Decoded samples a segment aims at (at least); 0: the default.
    int64_t samples = 0;
};

// The layout a decoded frame or stream stands for: FFmpeg leaves the order
// unspecified for WAV files without a channel mask; those are taken to be in
// the usual order for their channel count.
ChannelLayout normalizedLayout(const AVChannelLayout& layout);

// Counts the conversions running in this process: one that runs alone may
// take several cores (up to four), those side by side one each.
class ConversionShare {
public:
    ConversionShare();
    ~ConversionShare();
    ConversionShare(const ConversionShare&) = delete;
    ConversionShare& operator=(const ConversionShare&) = delete;
    // Worker threads a segmented encode may use now (1: run serially).
    static unsigned threads(const SegmentPlan& plan);
};

struct SegmentedFlacJob {
    std::vector<std::string> sources;  // played one after the other through one decoder
    const char* demuxer = nullptr;
    const AVCodecParameters* stream = nullptr;  // the first source's stream
    AVRational timeBase{1, 1};
    const AVCodecContext* encoder = nullptr;  // the open FLAC encoder whose settings each worker takes
    int frameSamples = 0;                     // samples per FLAC frame
    unsigned threads = 2;
    int64_t segmentSamples = 0;
    // Each packet in order; the last one (empty) carries the final STREAMINFO.
    std::function<uint32_t(AVPacket*)> write;
    std::function<void(int64_t done, int64_t total)> progress;  // source bytes
};

struct SegmentedFlacReport {
    int64_t samples = 0;                  // decoded and encoded
    int64_t decodedFrames = 0;            // as the serial decode would count them
    std::vector<uint64_t> sourceStarts;   // each source's first sample
};

// CORVANE_OK, a CORVANE_ERR_* code, or kSegmentsUnsuitable when the stream
// needs what only one decode from the start gives (a change of sample rate,
// a damaged run longer than the pre-roll can reach); nothing was written
// then only if the caller starts over.
constexpr uint32_t kSegmentsUnsuitable = 0x5E6u;
uint32_t encodeFlacInSegments(const SegmentedFlacJob& job, ConversionControl& control, SegmentedFlacReport* report);

// Rewrites a FLAC frame (fixed block size) as frame number `number`: the
// coded number, the header's CRC-8 and the frame's CRC-16. False when
// `frame` is no such frame.
bool renumberFlacFrame(const uint8_t* frame, int size, uint64_t number, std::vector<uint8_t>* out);

}  // namespace corvane
