/*
 * Hands out zeroed record memory from low-memory chunks that are freed only all together, converts
 * addresses and times to their packed record forms, and tests whether a title's cells run forward
 * over the disc.
 */
#include "disc/records.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kChunkSize = 256 * 1024;
constexpr size_t kAlignment = 16;
}  // namespace

RecordArena::~RecordArena() { Release(); }

void* RecordArena::Allocate(size_t size) {
    // An empty request still takes 16 bytes, so null means only that memory ran out.
    if (size == 0) size = 1;
    size = (size + kAlignment - 1) & ~(kAlignment - 1);
    // Only the newest chunk is tried; what is left in older ones stays unused until the release.
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < size) {
        size_t chunkSize = size > kChunkSize ? size : kChunkSize;
        void* base = platform::AllocateLow(chunkSize);
        if (!base) return nullptr;
        chunks_.push_back({static_cast<unsigned char*>(base), chunkSize, 0});
    }
    Chunk& chunk = chunks_.back();
    void* block = chunk.base + chunk.used;
    chunk.used += size;
    std::memset(block, 0, size);
    return block;
}

void RecordArena::Release() {
    for (const Chunk& chunk : chunks_) platform::FreeLow(chunk.base, chunk.size);
    chunks_.clear();
}

KESTRIN_ADDR32 ToAddr32(const void* list) {
    // Arena memory always lies below 4 GiB, so nothing is lost here.
    return static_cast<KESTRIN_ADDR32>(reinterpret_cast<uintptr_t>(list));
}

PackedTime PackTime(uint32_t ms) {
    PackedTime t;
    t.hours = static_cast<uint8_t>(ms / 3600000u);
    t.minutes = static_cast<uint8_t>((ms / 60000u) % 60u);
    t.seconds = static_cast<uint8_t>((ms / 1000u) % 60u);
    // At most 249, so it fits a byte; up to 3 ms are lost: 3723457 ms packs as 1, 2, 3 and 114.
    t.milliseconds4 = static_cast<uint8_t>((ms % 1000u) / 4u);
    return t;
}

bool PlaysOutOfOrder(const TitleInfo& title) {
    if (title.chapters == 0 || title.iChapterCount <= 0) return false;
    int64_t reached = -1;  // the end (exclusive) of the furthest cell so far
    const ChapterInfo* chapters = FromAddr32<ChapterInfo>(title.chapters);
    for (int32_t n = 0; n < title.iChapterCount; ++n) {
        const ChapterInfo& chapter = chapters[n];
        const CellInfo* cells = chapter.cellCount > 0 ? FromAddr32<CellInfo>(chapter.cells) : nullptr;
        // A chapter without a cell list counts as one cell covering its own sectors.
        const uint32_t count = cells ? chapter.cellCount : 1;
        for (uint32_t c = 0; c < count; ++c) {
            const int64_t first = cells ? cells[c].cellLbaStart : chapter.titleLbaStart;
            const int64_t end = static_cast<int64_t>(cells ? cells[c].cellLbaEnd : chapter.titleLbaEnd) + 1;
            // Gaps and touching cells pass: after 100 to 199, reached is 200, so a cell at 200 is
            // in order and one at 150 is not.
            if (first < reached) return true;
            reached = std::max(reached, end);
        }
    }
    return false;
}
