/*
 * Turns a title set's audio and sub-picture attributes, together with the control words of a
 * title's program chain, into the stream lists of the title record. Both describers take the same
 * path: the claimed count is cut to the slots that exist, a list of that size comes from the
 * arena, and each slot whose control word has its top bit set fills the next free record. Skipped
 * slots leave no gap, so a list may hold fewer records than it has room for, and the numbers shown
 * to users count records, not slots.
 */
#include "scan/stream_description.h"

#include <cstdio>

#include "disc/trace.h"
#include "scan/codecs.h"
#include "scan/languages.h"

namespace {

// What the control word and attribute arrays of a program chain and a title
// set have room for, whatever count a disc claims.
constexpr uint32_t kAudioSlots = sizeof(pgc_t::audio_control) / sizeof(pgc_t::audio_control[0]);
constexpr uint32_t kSubpictureSlots = sizeof(pgc_t::subp_control) / sizeof(pgc_t::subp_control[0]);
// One index k reads both the control word and the attribute of a stream, so a bound taken from the
// control arrays must hold for the attribute arrays too.
static_assert(kAudioSlots == sizeof(vtsi_mat_t::vts_audio_attr) / sizeof(audio_attr_t));
static_assert(kSubpictureSlots == sizeof(vtsi_mat_t::vts_subp_attr) / sizeof(subp_attr_t));

// A streamId of 0 marks a format that has no usable stream; DescribeAudioStreams tests it before
// it keeps the record.
struct AudioClass {
    uint32_t streamId;
    uint32_t subStreamBase;  // sub-stream id of stream 0
    uint32_t codec;
};

// Maps the attribute's format code to the packet ids. The stream number is added to the base
// later: DTS stream 1 becomes 0x88 + 1 = 0x89.
AudioClass ClassOf(uint32_t audioFormat) {
    switch (audioFormat) {
        case 0: return {0xBD, 0x80, KESTRIN_CODEC_AC3};
        case 2:
        case 3:
            // dwSubID is free for MPEG audio; 0xC0 + s names the stream's own
            // stream id, so the extraction can keep two MPEG streams of one
            // title apart.
            return {0xC0, 0xC0, KESTRIN_CODEC_MPEG};
        case 4: return {0xBD, 0xA0, KESTRIN_CODEC_LPCM};
        case 6: return {0xBD, 0x88, KESTRIN_CODEC_DTS};
        default: return {0, 0, KESTRIN_CODEC_UNKNOWN};
    }
}

// 0 stands for a rate code that is not known; the track is still recorded with it.
uint32_t SampleRateOf(uint32_t sampleFrequency) {
    switch (sampleFrequency) {
        case 0: return 48000;
        case 1: return 96000;
        default: return 0;
    }
}

uint32_t LpcmBitsOf(uint32_t quantization) {
    switch (quantization) {
        case 0: return 16;
        case 1: return 20;
        case 2: return 24;
        default: return 0;
    }
}

// The stream count a title set claims, cut to the slots that exist.
uint32_t UsableStreamCount(uint32_t claimed, uint32_t slots, uint32_t t, const char* kind) {
    if (claimed <= slots) return claimed;
    TraceF("ScanDVD....title%u...%s streams=%u, only %u read", t, kind, claimed, slots);
    return slots;
}

// Which of the four presentations' stream numbers a sub-picture control word
// carries for this picture.
uint32_t SubpictureNumber(uint32_t control, const video_attr_t& video) {
    // For control 0x80010203 a 4:3 picture gets stream 0 from the top byte, whose highest bit only
    // marks the stream as present. Any other aspect ratio goes by permitted_df: 1 gives 3, 2 gives
    // 2, and the rest give 1.
    if (video.display_aspect_ratio == 0) return (control >> 24) & 0x7F;
    switch (video.permitted_df) {
        case 1: return control & 0xFF;
        case 2: return (control >> 8) & 0xFF;
        default: return (control >> 16) & 0xFF;
    }
}

}  // namespace

const char* CodecName(uint32_t codec) { return CodecOf(codec).shortName; }

bool DescribeAudioStreams(uint32_t t, TitleInfo& title, const vtsi_mat_t& attributes, const pgc_t& titleChain,
                          RecordStore store) {
    const uint32_t n = UsableStreamCount(attributes.nr_of_vts_audio_streams, kAudioSlots, t, "audio");
    TraceF("ScanDVD..1...title%d...iAudioCount=%d", static_cast<int>(t), static_cast<int>(n));
    auto* tracks = store.arena.AllocateArray<AudioTrackInfo>(n);
    if (!tracks) {
        title.iAudioCount = 0;
        return false;
    }
    title.audioTracks = ToAddr32(tracks);
    // Counts the room taken for all n slots, including those the loop passes over.
    store.allocatedBytes += static_cast<int32_t>(2180 * n);

    uint32_t recorded = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const int position = static_cast<int>(k + 1);
        const uint32_t control = titleChain.audio_control[k];
        // Bit 15 marks a stream the program chain offers, and the seven bits below it hold its
        // number: 0x8100 gives s = 1, which for AC-3 makes sub-stream 0x81.
        if (!(control & 0x8000)) {
            TraceF("audio stream.......continue out...index=%d audio_control=%x", position, control);
            continue;
        }
        const uint32_t s = (control >> 8) & 0x7F;
        const audio_attr_t& attr = attributes.vts_audio_attr[k];
        // The record is claimed only by ++recorded at the end. A stream of unknown codec leaves
        // its ids here, and the next stream overwrites them or they stay beyond iAudioCount.
        AudioTrackInfo& track = tracks[recorded];
        const AudioClass cls = ClassOf(attr.audio_format);
        track.dwID = cls.streamId;
        track.dwSubID = cls.streamId ? cls.subStreamBase + s : 0;
        track.codec = cls.codec;
        if (!cls.streamId) {
            TraceF("scan: unknown audio codec (%x)", static_cast<unsigned>(attr.audio_format));
            TraceF("audio stream.......continue out...index=%d dwID=%x", position, 0u);
            continue;
        }
        // Taken as the disc stores it; DVD-Video codes this field as the channel count less one.
        track.channels = attr.channels;
        track.sampleRate = SampleRateOf(attr.sample_frequency);
        track.bitsPerSample = track.codec == KESTRIN_CODEC_LPCM ? LpcmBitsOf(attr.quantization) : 0;

        const LanguageRow& language = FindLanguage(attr.lang_code);
        const char* name = DisplayName(language);
        std::snprintf(track.lang, sizeof track.lang, "+%d, %s (%s)", static_cast<int>(recorded + 1), name,
                      CodecName(track.codec));
        std::snprintf(track.lang_sample, sizeof track.lang_sample, "%s", name);
        std::snprintf(track.iso, sizeof track.iso, "%s", language.iso6392);
        TraceF("audio stream............lang=%s  lang_sample=%s  iso=%s", track.lang, track.lang_sample, track.iso);
        TraceF("audio stream..%d dwID=%x dwSubID=%x ", position, track.dwID, track.dwSubID);
        ++recorded;
    }

    title.iAudioCount = static_cast<int32_t>(recorded);
    if (recorded > 0)
        TraceF("ScanDVD..2...title%d...iAudioCount=%d", static_cast<int>(t), static_cast<int>(recorded));
    return true;
}

// Unlike audio, a title without subtitles is still a good result: the count is 0 and the return
// value true.
bool DescribeSubtitleStreams(uint32_t t, TitleInfo& title, const vtsi_mat_t& attributes, const pgc_t& titleChain,
                             RecordStore store) {
    const uint32_t m = UsableStreamCount(attributes.nr_of_vts_subp_streams, kSubpictureSlots, t, "subtitle");
    TraceF("ScanDVD....1....title%d...subtitle count=%d", static_cast<int>(t), static_cast<int>(m));
    auto* subtitles = store.arena.AllocateArray<SubtitleInfo>(m);
    if (!subtitles) {
        title.iSubTitleCount = 0;
        return false;
    }
    title.subTitles = ToAddr32(subtitles);
    store.allocatedBytes += static_cast<int32_t>(1132 * m);

    uint32_t recorded = 0;
    for (uint32_t k = 0; k < m; ++k) {
        const uint32_t control = titleChain.subp_control[k];
        if (!(control & 0x80000000u)) {
            TraceF("subTitle continute...spu_control=0x%x", control);
            continue;
        }
        SubtitleInfo& subtitle = subtitles[recorded];
        // DVD sub-picture packets carry sub-stream ids from 0x20 up, so stream 1 gets 0x21.
        subtitle.id = 0x20 + SubpictureNumber(control, attributes.vts_video_attr);
        const LanguageRow& language = FindLanguage(attributes.vts_subp_attr[k].lang_code);
        std::snprintf(subtitle.lang, sizeof subtitle.lang, "+%d, %s", static_cast<int>(recorded + 1),
                      DisplayName(language));
        std::snprintf(subtitle.iso6392, sizeof subtitle.iso6392, "%s", language.iso6392);
        TraceF("subtitle...............id=0x%.2x lang=%s  iso6392%s", subtitle.id, subtitle.lang, subtitle.iso6392);
        ++recorded;
    }
    title.iSubTitleCount = static_cast<int32_t>(recorded);
    TraceF("ScanDVD....2....title%d...subtitle count=%d", static_cast<int>(t), static_cast<int>(recorded));
    return true;
}
