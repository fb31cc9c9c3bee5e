// Several audio streams of one title or chapter range, extracted in one
// pass over its sectors: each stream's intermediate holds exactly what its
// own extraction (Kestrin_VobExtractAudio, below) writes.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <span>
#include <vector>

#include "extract/progress_sink.h"

class CDVDRead;
struct SectorGap;

// Extracts one audio stream of a title or chapter range of the session's
// disc into the file named in szDest (260 bytes), which it renames to the
// codec's extension. gaps (may be null) gets the sectors it passed over
// (extract/sector_gaps.h), whatever the result.
uint32_t Kestrin_VobExtractAudio(CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwChapterBegin,
                                 uint32_t dwChapterEnd, uint32_t dwIndexAudioCode, char* szDest, ProgressSink progress,
                                 std::vector<SectorGap>* gaps = nullptr);

// streams (1-based) of title, chapters first to last (0, 0: the whole
// title); paths[i] (260 bytes each, as Kestrin_VobExtractAudio takes it)
// names stream i's intermediate and comes back with its codec's extension.
// Streams whose chapter-range cuts give them the same sectors share a
// pass; each other range gets a pass of its own. Progress runs 0 to 100
// over each pass. results[i]: stream i's result (KESTRIN_OK, or what its
// own extraction would have returned). The call's result: the first
// failure, or KESTRIN_OK.
//
// targets[i] non-zero (none when targets is empty) makes paths[i] stream
// i's own file rather than an intermediate: any length the platform takes,
// created where nothing of that name is (never over or through anything),
// kept under its name, and on the disk (synced) when its result is
// KESTRIN_OK. A whole title there starts at its first whole frame, as the
// converter's stream copy of the intermediate does. A target that does not
// come out complete (a failure, a stop) is removed if this call made it;
// a name that was taken is left alone and fails the stream.
//
// gaps (may be null) gets the sectors the passes passed over
// (sector_gaps.h), each run once however many passes met it, in sector
// order, whatever the result.
uint32_t ExtractStreams(CDVDRead& session, uint32_t title, uint32_t firstChapter, uint32_t lastChapter,
                        std::span<const uint32_t> streams, std::span<char* const> paths,
                        ProgressSink progress, std::vector<uint32_t>* results,
                        std::span<const uint8_t> targets = {}, std::vector<SectorGap>* gaps = nullptr);
