/*
 * Serves reads of VOB parts from 128 KiB chunks kept in memory, at most 32 of them. Open wraps the
 * real source in a CachedSource, whose ReadAt copies out of the chunks that Chunk finds or reads.
 * Sources opened from one LookCache share its chunks by part name and index, and must not outlive
 * it.
 */
#include "extract/look_cache.h"

#include <algorithm>
#include <cstring>

namespace {

// A part read through the cache; a read that meets a chunk that cannot be
// read is made again whole as asked, so that it gives what it would without
// the cache.
class CachedSource final : public SectorSource {
public:
    CachedSource(const LookCache& cache, std::string part, std::unique_ptr<SectorSource> source)
        : cache_(cache), part_(std::move(part)), source_(std::move(source)) {}

    size_t ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* error) override {
        *error = 0;
        size_t done = 0;
        while (done < size) {
            const int64_t at = offset + static_cast<int64_t>(done);
            const int64_t index = at / static_cast<int64_t>(LookCache::kChunkBytes);
            const std::vector<uint8_t>* chunk = cache_.Chunk(part_, index, *source_);
            // Starts again at offset, overwriting what was copied, and the error is the source's
            // own.
            if (!chunk) return source_->ReadAt(offset, buffer, size, error);
            // Reading 200 bytes at 131000 takes 72 from chunk 0, then 128 from the start of chunk
            // 1.
            const size_t within = static_cast<size_t>(at - index * static_cast<int64_t>(LookCache::kChunkBytes));
            if (within >= chunk->size()) break;  // the part's end
            const size_t n = std::min(size - done, chunk->size() - within);
            std::memcpy(buffer + done, chunk->data() + within, n);
            done += n;
            if (chunk->size() < LookCache::kChunkBytes && within + n == chunk->size()) break;
        }
        return done;
    }

private:
    const LookCache& cache_;
    std::string part_;
    std::unique_ptr<SectorSource> source_;
};

}  // namespace

std::unique_ptr<SectorSource> LookCache::Open(const VobPiece& piece, int* error) const {
    std::unique_ptr<SectorSource> source = vobs_.Open(piece, error);
    if (!source) return nullptr;
    return std::make_unique<CachedSource>(*this, piece.name, std::move(source));
}

// The pointer holds until its chunk is evicted or Forget runs, so copy from it before asking for
// another.
const std::vector<uint8_t>* LookCache::Chunk(const std::string& part, int64_t index, SectorSource& source) const {
    const Key key{part, index};
    if (const auto found = chunks_.find(key); found != chunks_.end()) {
        used_.remove(key);
        used_.push_back(key);
        return &found->second;
    }
    std::vector<uint8_t> bytes(kChunkBytes);
    int error = 0;
    const size_t got = source.ReadAt(index * static_cast<int64_t>(kChunkBytes), bytes.data(), bytes.size(), &error);
    // A failed read keeps and evicts nothing, so a later call tries again.
    if (error != 0) return nullptr;
    bytes.resize(got);
    if (chunks_.size() == kChunks) {
        // The key is read from used_, so the map entry goes before the list entry.
        chunks_.erase(used_.front());
        used_.pop_front();
    }
    used_.push_back(key);
    return &chunks_.emplace(key, std::move(bytes)).first->second;
}
