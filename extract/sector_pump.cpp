#include "extract/sector_pump.h"

#include <errno.h>

#include <cstdlib>
#include <memory>

#include "extract/intermediate_file.h"
#include "extract/packets.h"
#include "interface/session.h"
#include "interface/trace.h"
#include "platform/platform.h"

namespace {

// Created at load, destroyed at unload; one extraction at a time uses it.
ChapterBoundaryList g_chapterBoundaries;

// A damaged sector is passed over with the four after it.
constexpr int64_t kDamagedSkipBytes = 5 * static_cast<int64_t>(kPackBytes);
constexpr unsigned kPausePollMs = 100;

// Hands out the sectors of a VOB file one at a time, as single sector reads
// would, but reads them in large pieces: per-sector reads through the file
// library cost more than the rest of the pump. When a large read fails, its
// sectors are read again one at a time, so that only a sector whose own read
// fails counts as damaged.
class SectorReader {
public:
    // limit: the position at which reading ends, -1 for the end of the file.
    SectorReader(platform::File& file, int64_t start, int64_t limit)
        : file_(file), buffer_(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, kChunkBytes))), position_(start),
          limit_(limit) {
        file_.Seek(start);
    }

    // The next whole sector, or false with *error the read's error (0 at the
    // end of the file or of the limit). A trailing piece shorter than a
    // sector is never handed out.
    bool Next(const uint8_t** sector, int* error) {
        if (have_ - used_ < kPackBytes && !Fill(error)) return false;
        *sector = buffer_.get() + used_;
        used_ += kPackBytes;
        return true;
    }

    // Moves on by bytes from the start of the sector whose read failed.
    void Skip(int64_t bytes) {
        position_ += static_cast<int64_t>(used_) + bytes;
        have_ = used_ = 0;
        file_.Seek(position_);
    }

    // Where the next sector starts.
    int64_t Position() const { return position_ + static_cast<int64_t>(used_); }

private:
    static constexpr size_t kChunkBytes = 64 * kPackBytes;
    // The kernel copies into a page-aligned buffer several times faster.
    static constexpr size_t kPageBytes = 4096;
    struct FreeBuffer {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    bool Fill(int* error) {
        // What is left is a piece shorter than a sector at the file's end:
        // the next read starts after it and finds the end.
        position_ += static_cast<int64_t>(have_);
        have_ = used_ = 0;

        if (!buffer_) {
            *error = ENOMEM;
            return false;
        }
        size_t want = position_ < singleUntil_ ? kPackBytes : kChunkBytes;
        if (limit_ >= 0) {
            int64_t left = limit_ - position_;
            if (left <= 0) {
                *error = 0;
                return false;
            }
            if (left < static_cast<int64_t>(want)) want = static_cast<size_t>(left);
        }
        int readError = 0;
        size_t got = file_.Read(buffer_.get(), want, &readError);
        if (readError != 0 && want > kPackBytes) {
            singleUntil_ = position_ + static_cast<int64_t>(want);
            file_.Seek(position_);
            want = kPackBytes;
            got = file_.Read(buffer_.get(), want, &readError);
        }
        if (got < kPackBytes) {
            // A failed read delivers nothing: a skip starts at the sector it
            // could not deliver.
            *error = readError;
            return false;
        }
        have_ = got;
        return true;
    }

    platform::File& file_;
    std::unique_ptr<uint8_t, FreeBuffer> buffer_;
    size_t have_ = 0;        // bytes in the buffer
    size_t used_ = 0;        // bytes handed out
    int64_t position_ = 0;   // file position of the buffer's first byte
    int64_t limit_ = -1;
    int64_t singleUntil_ = -1;  // below this position, read a sector at a time
};

uint32_t Percent(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total) & 0xFFFF;
}

void ReportProgress(KestrinProgressCallback progress, uint32_t percent) {
    // A fresh record per report: the callee may change it.
    uint32_t record[3] = {KESTRIN_PROGRESS_PERCENT, percent, 0};
    progress(KESTRIN_PROGRESS_PERCENT, record, 0);
}

// Once the range has passed a chapter's end, the PTS values of that chapter
// are forgotten: the next chapter's packets are judged against its own only.
void PassChapterBoundaries(uint32_t done) {
    ChapterBoundaryList& boundaries = TheChapterBoundaries();
    if (boundaries.Empty()) return;
    TraceF("iTmp=%lld head=%lld", static_cast<long long>(done), static_cast<long long>(boundaries.Front()));
    if (static_cast<int64_t>(done) > boundaries.Front()) {
        boundaries.PopFront();
        ThePtsMemory().Clear();
    }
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

ChapterBoundaryList& TheChapterBoundaries() { return g_chapterBoundaries; }

uint32_t CDVDRead::WriteBuffer(platform::File& input, IntermediateFile& output, int64_t dwOffsen,
                               uint32_t dwSectorNum, uint32_t streamId, uint32_t subStreamId, uint32_t dwSectorReaded,
                               uint32_t dwLBASectorSize, KestrinProgressCallback progress) {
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
                reader.Skip(kDamagedSkipBytes);
                continue;
            }
            TraceF("exit WriteBuffer.....err=%x", readError ? readError : platform::LastError());
            return KESTRIN_OK;
        }

        int32_t state = runState.load();
        if (state == kRunStop) return KESTRIN_E_STOPPED;
        if (state == kRunPause) {
            for (;;) {
                platform::SleepMilliseconds(kPausePollMs);
                state = runState.load();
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

        const uint8_t* pes = sector + kPesOffset;
        if (!IsPackStart(sector) || !IsAudioPacket(pes)) continue;
        const size_t payload = kPesOffset + static_cast<size_t>(PesHeaderSize(pes));
        const size_t packetEnd = PesPacketEnd(sector);
        const uint32_t done = dwSectorReaded + count;

        if (streamId == kMpegAudioStream) {
            // Each MPEG audio stream has its own stream id: only the chosen one.
            if (!IsMpegAudioPacket(pes) || pes[3] != subStreamId) continue;
            TraceF("private_data_point = %d audio_data_point=%d dwSectorIndex........=%d ", static_cast<int>(payload),
                   static_cast<int>(payload), static_cast<int>(count));
            if (packetEnd > payload && !output.Append(sector + payload, packetEnd - payload))
                return KESTRIN_E_EXTRACT_WRITE;
            if (progress) ReportProgress(progress, Percent(done, dwLBASectorSize));
            continue;
        }

        if (streamId != kPrivateStream1 || pes[3] != kPrivateStream1) continue;
        const uint8_t sub = sector[payload];
        size_t skip;
        if (IsAc3SubStream(sub) || IsDtsSubStream(sub))
            skip = kPrivateHeaderBytes;
        else if (IsLpcmSubStream(sub))
            skip = kLpcmHeaderBytes;
        else
            continue;
        if (sub != subStreamId) continue;

        PassChapterBoundaries(done);
        if (FilterByPts(sector) == 0) {
            const size_t audio = payload + skip;
            if (packetEnd > audio) {
                bool written = IsLpcmSubStream(sub)
                                   ? output.AppendLpcm(sector + payload, sector + audio,
                                                       packetEnd - audio)
                                   : output.Append(sector + audio, packetEnd - audio);
                if (!written) return KESTRIN_E_EXTRACT_WRITE;
            }
        }
        if (progress) {
            uint32_t percent = Percent(done, dwLBASectorSize);
            ReportProgress(progress, percent);
            TraceF("extract progress..=%d..dwSectorNumRead=%d  dwSectorReaded=%d. dwLBASectorSize=%d",
                   static_cast<int>(percent), static_cast<int>(count), static_cast<int>(dwSectorReaded),
                   static_cast<int>(dwLBASectorSize));
        }
    }
}
