/*
 * Works out per-stream audio figures for one title. StreamFacts sorts the title's streams by
 * class: LPCM is computed from its record alone, while AC-3, DTS and MPEG audio are queued and
 * looked up together in one FirstFrames call. StreamBitrates runs the same work and keeps just the
 * rates.
 */
#include "extract/stream_bitrate.h"

#include <kestrin/kestrin.h>

#include <algorithm>
#include <memory>

#include "extract/frame_alignment.h"
#include "extract/packets.h"
#include "disc/session.h"
#include "disc/records.h"
#include "vob/vob_source.h"

namespace {

// The record stores channels less one, so 48000 Hz, 16 bits and a stored 1 give 48000 * 16 * 2 /
// 1000 = 1536. The 64-bit arithmetic keeps odd record values from wrapping before the range check.
uint32_t LpcmBitrate(const AudioTrackInfo& audio) {
    const uint64_t channels = static_cast<uint64_t>(audio.channels) + 1;
    if (audio.sampleRate == 0 || audio.bitsPerSample == 0 || channels > 8) return 0;
    return static_cast<uint32_t>(audio.sampleRate * static_cast<uint64_t>(audio.bitsPerSample) * channels / 1000);
}

}  // namespace

std::vector<uint32_t> StreamBitrates(const CDVDRead& session, uint32_t n) {
    std::vector<uint32_t> rates;
    for (const StreamFrameFacts& facts : StreamFacts(session, n)) rates.push_back(facts.bitrateKbps);
    return rates;
}

std::vector<StreamFrameFacts> StreamFacts(const CDVDRead& session, uint32_t n) {
    const TitleInfo* title = session.Title(n);
    if (!title || title->flag == 0) return {};
    // A null track list or a count of zero or less gives an empty result, as an unknown title
    // does.
    const size_t count = title->audioTracks && title->iAudioCount > 0 ? static_cast<size_t>(title->iAudioCount) : 0;
    std::vector<StreamFrameFacts> rates(count);
    const AudioTrackInfo* audio = count ? FromAddr32<AudioTrackInfo>(title->audioTracks) : nullptr;
    const std::unique_ptr<VobSet> vobs = OpenVobSet(session, title->vts);
    std::vector<FramedStream> framed;
    std::vector<size_t> framedIndex;  // which stream each framed one is
    for (size_t i = 0; i < count; ++i) {
        const uint32_t extractionClass = ClassifyAudioStream(audio[i].dwID, audio[i].dwSubID);
        if (extractionClass == kClassLpcm) {
            rates[i].bitrateKbps = LpcmBitrate(audio[i]);
        } else if (vobs && (extractionClass == kClassAc3 || extractionClass == kClassDts ||
                            extractionClass == kClassMpegAudio)) {
            framed.push_back({*vobs, extractionClass,
                              audio[i].dwID == kMpegAudioStream ? audio[i].dwSubID : audio[i].dwID,
                              static_cast<uint8_t>(audio[i].dwSubID)});
            // Pushed in step with framed, so entry j of both describes the same stream.
            framedIndex.push_back(i);
        }
    }
    // Also taken when the VOB set did not open, since nothing is queued then; LPCM rates are still
    // returned.
    if (framed.empty()) return rates;
    const int64_t first = title->titleLbaStart;
    // An end at or before the start becomes an empty range rather than a negative count. A title
    // of 300 sectors is searched whole, one of 2000 for its first 512.
    const int64_t end = title->titleLbaEnd > title->titleLbaStart ? title->titleLbaEnd : first;
    const std::vector<std::vector<uint8_t>> frames =
        FirstFrames(framed, first, std::min(end - first, kBitrateLookSectors));
    for (size_t j = 0; j < framed.size(); ++j)
        rates[framedIndex[j]] = {FrameBitrate(framed[j].extractionClass, frames[j].data(), frames[j].size()),
                                 FrameChannels(framed[j].extractionClass, frames[j].data(), frames[j].size())};
    return rates;
}
