#include "extract/sector_pump.h"

#include <algorithm>
#include <memory>
#include <span>

#include "extract/intermediate_file.h"
#include "extract/lpcm_alignment.h"
#include "extract/packets.h"
#include "extract/sector_reader.h"
#include "disc/session.h"
#include "disc/trace.h"
#include "platform/platform.h"

namespace {

constexpr unsigned kPausePollMs = 100;

uint32_t Percent(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total) & 0xFFFF;
}

void ReportProgress(ProgressSink progress, uint32_t percent) {
    // A fresh record per report: the callee may change it.
    uint32_t record[3] = {KESTRIN_PROGRESS_PERCENT, percent, 0};
    progress(KESTRIN_PROGRESS_PERCENT, record, 0);
}

// Once the range has passed a chapter's end, the PTS values of that chapter
// are forgotten: the next chapter's packets are judged against its own only.
void PassChapterBoundaries(ChapterBoundaryList& boundaries, PtsMemory& memory, uint32_t done) {
    if (boundaries.Empty()) return;
    TraceF("iTmp=%lld head=%lld", static_cast<long long>(done), static_cast<long long>(boundaries.Front()));
    if (static_cast<int64_t>(done) > boundaries.Front()) {
        boundaries.PopFront();
        memory.Clear();
    }
}

bool HasPts(const uint8_t* sector) { return (sector[21] >> 6) >= 2; }

// What one sink made of a sector.
enum class Taken { Nothing, Packet, Failed };

// The chosen stream's packets are encrypted: demultiplexing them would
// write noise, so the extraction ends.
uint32_t Encrypted(uint32_t count) {
    TraceF("WriteBuffer.....scrambled dwSectorIndex=%d", static_cast<int>(count));
    return KESTRIN_E_EXTRACT_ENCRYPTED;
}

}  // namespace

void ChapterBoundaryList::PopFront() {
    if (Empty()) return;
    if (++head_ == entries_.size()) Clear();
}

void ChapterBoundaryList::Clear() {
    std::vector<int64_t>().swap(entries_);
    head_ = 0;
}

struct ExtractionMemory {
    PtsMemory pts;
    ChapterBoundaryList boundaries;
};

// Made on first use: one extraction at a time runs on a session.
PtsMemory& PtsOf(CDVDRead& session) {
    if (!session.extractionMemory) session.extractionMemory = std::make_shared<ExtractionMemory>();
    return session.extractionMemory->pts;
}

ChapterBoundaryList& ChapterBoundariesOf(CDVDRead& session) {
    PtsOf(session);
    return session.extractionMemory->boundaries;
}

uint32_t WriteBuffer(CDVDRead& session, SectorSource& input, IntermediateFile& output, int64_t dwOffsen,
                     uint32_t dwSectorNum, uint32_t streamId, uint32_t subStreamId, uint32_t dwSectorReaded,
                     uint32_t dwLBASectorSize, ProgressSink progress) {
    StreamSink sink{&output, streamId, subStreamId, &PtsOf(session), &ChapterBoundariesOf(session)};
    return PumpStreams(session, input, std::span<StreamSink>(&sink, 1), dwOffsen, dwSectorNum, dwSectorReaded,
                       dwLBASectorSize, progress);
}

namespace {

// Takes the sink's private stream packet in sector, the pass's sector done
// of the sink's own.
Taken TakePrivate(StreamSink& sink, const uint8_t* sector, const PrivateAudio& found, uint32_t done, uint32_t* result) {
    IntermediateFile& output = *sink.output;
    // The boundary goes before the repeat filter: the first packet past a
    // chapter's end is the next chapter's, to be judged by that chapter's
    // PTS alone. Judged by the chapter before, a chapter whose time starts
    // over (a cell on a time base of its own) would lose its first packet.
    PassChapterBoundaries(*sink.boundaries, *sink.pts, done);
    if (FilterByPts(*sink.pts, sector) == 0 && found.end > found.audio) {
        bool written = IsLpcmSubStream(sector[found.subStream])
                           ? output.AppendLpcm(sector + found.subStream, sector + found.audio, found.end - found.audio)
                           : output.Append(sector + found.audio, found.end - found.audio);
        if (!written) {
            *result = KESTRIN_E_EXTRACT_WRITE;
            return Taken::Failed;
        }
        if (HasPts(sector)) output.Span().Packet(ReadPts(sector));
    }
    return Taken::Packet;
}

// An LPCM packet of a sink whose end cut the pass finds: taken, held, or
// the end of the range, which takes the bytes before the cut and no more.
Taken FeedToCut(StreamSink& sink, const uint8_t* sector, const PrivateAudio& found, uint32_t done, uint32_t* result) {
    LpcmEndCut& end = *sink.lpcmEnd;
    const int64_t own = static_cast<int64_t>(done) - 1;  // from the sink's first sector
    const int64_t index = sink.firstSector + own;         // from the pass's
    switch (end.See(sink.titleSetFirst + own, sector, done)) {
    case LpcmEndCut::Step::Take:
        return TakePrivate(sink, sector, found, done, result);
    case LpcmEndCut::Step::Held:
        return Taken::Packet;
    case LpcmEndCut::Step::Past:
        sink.endSector = index;
        return Taken::Nothing;
    case LpcmEndCut::Step::Cut:
        break;
    }
    for (const LpcmEndCut::HeldPacket& held : end.Held()) {
        PrivateAudio again;
        FindPrivateAudio(held.sector.data(), &again);
        if (TakePrivate(sink, held.sector.data(), again, held.mark, result) == Taken::Failed) return Taken::Failed;
    }
    const size_t offset = end.Placed()->offset;
    if (offset != 0 && found.end > found.audio &&
        !sink.output->AppendLpcm(sector + found.subStream, sector + found.audio,
                                 std::min(offset, found.end - found.audio))) {
        *result = KESTRIN_E_EXTRACT_WRITE;
        return Taken::Failed;
    }
    sink.endSector = index + 1;
    return Taken::Packet;
}

// Hands sector to one sink: Packet when it took an audio packet of its
// stream (whether written or dropped by its PTS filter), Failed with
// *result set when the stream is encrypted or its file cannot be written.
Taken Feed(StreamSink& sink, const uint8_t* sector, uint32_t count, uint32_t done, uint32_t* result) {
    if (!sink.Takes(static_cast<int64_t>(done) - 1)) return Taken::Nothing;
    // The stream's chapter boundaries count from its own first sector.
    done -= static_cast<uint32_t>(sink.firstSector);
    const uint8_t* pes = sector + kPesOffset;
    IntermediateFile& output = *sink.output;
    if (sink.streamId == kMpegAudioStream) {
        // Each MPEG audio stream has its own stream id: only the chosen one.
        if (!IsMpegAudioPacket(pes) || pes[3] != sink.subStreamId) return Taken::Nothing;
        if (IsScrambled(pes)) {
            *result = Encrypted(count);
            return Taken::Failed;
        }
        const size_t payload = kPesOffset + static_cast<size_t>(PesHeaderSize(pes));
        const size_t packetEnd = PesPacketEnd(sector);
        TraceF("private_data_point = %d audio_data_point=%d dwSectorIndex........=%d ", static_cast<int>(payload),
               static_cast<int>(payload), static_cast<int>(count));
        if (packetEnd > payload && !output.Append(sector + payload, packetEnd - payload)) {
            *result = KESTRIN_E_EXTRACT_WRITE;
            return Taken::Failed;
        }
        if (HasPts(sector)) output.Span().Packet(ReadPts(sector));
        return Taken::Packet;
    }

    PrivateAudio found;
    if (sink.streamId != kPrivateStream1 || !FindPrivateAudio(sector, &found)) return Taken::Nothing;
    const uint8_t sub = sector[found.subStream];
    if (sub != sink.subStreamId) return Taken::Nothing;
    if (IsScrambled(pes)) {
        *result = Encrypted(count);
        return Taken::Failed;
    }

    if (sink.lpcmEnd) return FeedToCut(sink, sector, found, done, result);
    return TakePrivate(sink, sector, found, done, result);
}

}  // namespace

uint32_t PumpStreams(CDVDRead& session, SectorSource& input, std::span<StreamSink> sinks, int64_t dwOffsen,
                     uint32_t dwSectorNum, uint32_t dwSectorReaded, uint32_t dwLBASectorSize, ProgressSink progress,
                     std::vector<std::pair<int64_t, int64_t>>* damaged) {
    TraceF("WriteBuffer.....dwOffsen=%lld..dwSectorNum=%d ..dwSectorReaded=%d...dwLBASectorSize=%d",
           static_cast<long long>(dwOffsen),
           static_cast<int>(dwSectorNum), static_cast<int>(dwSectorReaded), static_cast<int>(dwLBASectorSize));

    const int64_t start = dwOffsen;
    // One sector past the range is read, as the pump's end test needs it.
    const int64_t limit = dwSectorNum ? start + (static_cast<int64_t>(dwSectorNum) + 1) * kPackBytes : -1;
    SectorReader reader(input, start, limit);
    uint32_t count = 0;

    for (;;) {
        const uint8_t* sector = nullptr;
        int readError = 0;
        if (!reader.Next(&sector, &readError)) {
            if (readError == platform::kDataError) {
                TraceF("exit  while.....err=%x", readError);
                if (damaged) damaged->emplace_back(reader.Position(), reader.Position() + kDamagedSkipBytes);
                reader.Skip(kDamagedSkipBytes);
                const int64_t at = dwSectorReaded + (reader.Position() - start) / static_cast<int64_t>(kPackBytes);
                for (StreamSink& sink : sinks)
                    if (sink.Takes(at)) sink.output->Span().Damaged(kDamagedSkipBytes / kPackBytes);
                continue;
            }
            // 0 at the end of the part: the platform's last error is some
            // earlier call's.
            TraceF("exit WriteBuffer.....err=%x", readError);
            return KESTRIN_OK;
        }

        int32_t state = session.runState.load();
        if (state == kRunStop) return KESTRIN_E_STOPPED;
        if (state == kRunPause) {
            for (;;) {
                platform::SleepMilliseconds(kPausePollMs);
                state = session.runState.load();
                if (state == kRunRestart) break;
                if (state == kRunStop) return KESTRIN_E_STOPPED_WHILE_PAUSED;
            }
        }

        ++count;
        // Skipped damaged sectors count towards the range's end too, so a
        // damage never makes the pump read into the next chapter.
        const int64_t reached = (reader.Position() - start) / static_cast<int64_t>(kPackBytes);
        if (dwSectorNum != 0 && reached > static_cast<int64_t>(dwSectorNum)) {
            TraceF("exit WriteBuffer.....err=%x", platform::LastError());
            return KESTRIN_OK;
        }

        if (!IsPackStart(sector) || !IsAudioPacket(sector + kPesOffset)) continue;
        const uint32_t done = dwSectorReaded + count;
        bool taken = false, traced = false;
        for (StreamSink& sink : sinks) {
            uint32_t result = KESTRIN_OK;
            const Taken what = Feed(sink, sector, count, done, &result);
            if (what == Taken::Failed) return result;
            if (what == Taken::Packet) {
                taken = true;
                traced = traced || sink.streamId != kMpegAudioStream;
            }
        }
        if (taken && progress) {
            uint32_t percent = Percent(done, dwLBASectorSize);
            ReportProgress(progress, percent);
            if (traced)
                TraceF("extract progress..=%d..dwSectorNumRead=%d  dwSectorReaded=%d. dwLBASectorSize=%d",
                   static_cast<int>(percent), static_cast<int>(count), static_cast<int>(dwSectorReaded),
                   static_cast<int>(dwLBASectorSize));
        }
        // Every stream's range has ended (an LPCM end cut found early).
        if (std::all_of(sinks.begin(), sinks.end(),
                        [&](const StreamSink& sink) { return sink.endSector <= static_cast<int64_t>(done); }))
            return KESTRIN_OK;
    }
}
