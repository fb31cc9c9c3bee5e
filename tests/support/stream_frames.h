// Audio frames and their time stamps as ffprobe finds them, in 90 kHz
// ticks: the grid on which a stream copy's chapter cuts are judged. A copy
// keeps whole frames, and a frame goes to the chapter that plays the
// greater part of it (the later one on a tie), so on the stream's own time
// stamps every copied chapter starts at most half a frame before its point
// and less than half a frame after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace stream_frames {

constexpr int64_t kTicksPerSecond = 90000;

struct Frame {
    int64_t pts = -1;  // -1: the packet has none
    int64_t dts = -1;
    int64_t duration = 0;
};

// The packets of one stream of a file, in file order, as ffprobe's parser
// cuts them: one frame each for an audio stream. select is an ffprobe
// stream specifier ("a:0", "v:0", "i:0x80").
std::vector<Frame> Probe(const std::string& file, const std::string& select = "a:0");

// How long frames play end to end.
int64_t Ticks(const std::vector<Frame>& frames);
// Seconds (as the manifest gives a chapter's authored time) in ticks.
int64_t Ticks(double seconds);

// The first VOB file of title set n of a disc folder.
std::string TitleSetVob(const std::string& discFolder, int titleSet);

// A chapter point on the count of a whole-title copy: ticks from its first
// frame's start, its frames end to end. Where the time stamps start again
// (a title muxed in parts), each part's audio stays with its own part: the
// chapter begins at the part's first frame, whatever its lead.
struct Point {
    int64_t ticks = 0;  // where the chapter's audio begins: its time on the title plus lead
    int64_t lead = 0;   // how far the first frame of the point's time base plays before its first picture
    bool restart = false;  // the time stamps start again at the point: ticks is the part's first frame
};

// One audio stream of a title that fills its title set's VOB file alone,
// with the time stamps the disc gives its frames and the video beside
// them. The lead of each time base is measured, not assumed: a muxer that
// knows the encoder's delay moves the audio's time stamps that much before
// the first picture; one that does not starts audio and video together.
class TitleStream {
public:
    // streamId as the manifest names it ("0x80", "0xc1").
    TitleStream(const std::string& vob, const std::string& streamId);

    // What is wrong with the probe; empty when nothing is.
    const std::string& problem() const { return problem_; }
    const std::vector<Frame>& frames() const { return frames_; }

    // The point of a chapter that starts `ticks` into the title, as a
    // whole-title rip plays it (each part of the video after the one before).
    Point At(int64_t ticks) const;

private:
    struct Part {
        int64_t titleTicks = 0;  // where its video begins on the title
        int64_t videoStart = 0;  // its first picture's time stamp
        size_t firstFrame = 0;   // of the audio
        int64_t copyTicks = 0;   // where its first audio frame begins in the copy
    };
    std::vector<Frame> frames_;
    std::vector<Part> parts_;
    std::string problem_;
};

// Whether a copy whose frames play `frame` ticks each starts, at `start` on
// the same count, where the rule puts point: within half a frame of it on
// the time stamps, the tie going to the later chapter; at the part's first
// frame where the time stamps start again.
::testing::AssertionResult StartsAt(int64_t start, int64_t frame, const Point& point);

// "-10.022 ms (-0.418 frames)": how far start lies from the point.
std::string Offset(int64_t start, int64_t frame, const Point& point);

// Whether the copied files of a title's chapters, the first chapter's on,
// in order, hold the stream's frames between them and each start where
// StartsAt wants their chapter's point (chapterTicks: each chapter's
// authored time on the title). offsets gets each later chapter's Offset.
::testing::AssertionResult ChaptersStartAtTheirPoints(const TitleStream& stream, const std::vector<std::string>& files,
                                                      const std::vector<int64_t>& chapterTicks,
                                                      std::vector<std::string>* offsets);

}  // namespace stream_frames
