// The looks' cache gives the bytes and failures of the VOBs it stands for,
// and reads each of their chunks once however often the looks come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "extract/look_cache.h"
#include "platform/platform.h"
#include "vob/vob_files.h"
#include "vob/vob_source.h"

namespace {

// One part in memory; reads that touch [damagedFrom, damagedTo) fail as
// damaged media, and every byte handed out is counted.
class MemoryVobs final : public VobSet {
public:
    MemoryVobs(size_t bytes, int64_t damagedFrom, int64_t damagedTo)
        : bytes_(bytes), damagedFrom_(damagedFrom), damagedTo_(damagedTo) {
        for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    bool PartName(int, std::string* name) const override {
        *name = "part";
        return true;
    }
    int64_t PartLength(int, const std::string&, bool) const override { return static_cast<int64_t>(bytes_.size()); }
    std::unique_ptr<SectorSource> Open(const VobPiece&, int*) const override {
        struct Source final : SectorSource {
            const MemoryVobs& vobs;
            explicit Source(const MemoryVobs& v) : vobs(v) {}
            size_t ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* error) override {
                *error = 0;
                const int64_t end = std::min<int64_t>(offset + static_cast<int64_t>(size),
                                                      static_cast<int64_t>(vobs.bytes_.size()));
                if (offset < vobs.damagedTo_ && end > vobs.damagedFrom_) {
                    *error = platform::kDataError;
                    return 0;
                }
                if (end <= offset) return 0;
                std::copy(vobs.bytes_.begin() + offset, vobs.bytes_.begin() + end, buffer);
                vobs.handedOut += static_cast<size_t>(end - offset);
                return static_cast<size_t>(end - offset);
            }
        };
        return std::make_unique<Source>(*this);
    }
    mutable size_t handedOut = 0;

private:
    std::vector<uint8_t> bytes_;
    int64_t damagedFrom_, damagedTo_;
};

TEST(LookCache, GivesTheBytesAndFailuresOfTheVobsAndReadsEachChunkOnce) {
    constexpr int64_t kChunk = static_cast<int64_t>(LookCache::kChunkBytes);
    const size_t partBytes = 5 * LookCache::kChunkBytes + 3000;  // a short last chunk
    const int64_t damagedFrom = 4 * kChunk + 100, damagedTo = 4 * kChunk + 2148;
    const MemoryVobs vobs(partBytes, damagedFrom, damagedTo);
    const LookCache cache(vobs);
    VobPiece piece;
    piece.name = "part";
    int error = 0;
    const std::unique_ptr<SectorSource> plain = vobs.Open(piece, &error), cached = cache.Open(piece, &error);
    ASSERT_TRUE(plain && cached);

    struct Read {
        int64_t offset;
        size_t size;
    } reads[] = {{0, 2048},
                 {kChunk - 1024, 4096},                          // across a chunk's end
                 {2 * kChunk, 2 * LookCache::kChunkBytes + 10},  // over whole chunks
                 {4 * kChunk - 2048, 2148},                      // up to the damage
                 {4 * kChunk - 2048, 4096},                      // into it from a chunk read before
                 {damagedFrom - 10, 20},
                 {5 * kChunk + 2048, 4096},                      // past the part's end
                 {static_cast<int64_t>(partBytes), 2048},        // at it
                 {0, 2048}};                                     // again
    for (const Read& r : reads) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
        std::vector<uint8_t> want(r.size), got(r.size);
        int wantError = 0, gotError = 0;
        const size_t wanted = plain->ReadAt(r.offset, want.data(), r.size, &wantError);
        const size_t gotten = cached->ReadAt(r.offset, got.data(), r.size, &gotError);
        EXPECT_EQ(gotError, wantError);
        ASSERT_EQ(gotten, wanted);
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(wanted), got.begin()));
    }

    // Looked at again, the same sectors come from the cache.
    const size_t before = vobs.handedOut;
    std::vector<uint8_t> buffer(3 * LookCache::kChunkBytes);
    ASSERT_EQ(cached->ReadAt(kChunk / 2, buffer.data(), buffer.size(), &error), buffer.size());
    EXPECT_EQ(vobs.handedOut, before);
}

}  // namespace
