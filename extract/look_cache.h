// The title set's VOBs for the looks around chapter boundaries that each
// stream of a run makes before its passes (navigation times, frame cuts):
// the bytes read last are kept, so that the streams cut at one boundary
// read its sectors once between them. The passes read the VOBs themselves.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vob/vob_files.h"
#include "vob/vob_source.h"

class LookCache final : public VobSet {
public:
    // vobs must outlive this object, which is used by one thread.
    explicit LookCache(const VobSet& vobs) : vobs_(vobs) { ShareProbes(vobs.Probes()); }
    bool PartName(int part, std::string* name) const override { return vobs_.PartName(part, name); }
    int64_t PartLength(int part, const std::string& name, bool traced) const override {
        return vobs_.PartLength(part, name, traced);
    }
    std::unique_ptr<SectorSource> Open(const VobPiece& piece, int* error) const override;

    // The bytes of a part's chunk, read whole (short at the part's end); null
    // when the read fails.
    static constexpr size_t kChunkBytes = 128 * 1024;
    const std::vector<uint8_t>* Chunk(const std::string& part, int64_t index, SectorSource& source) const;
    // Gives the bytes kept back, for the passes that follow the looks.
    void Forget() const {
        chunks_.clear();
        used_.clear();
    }

private:
    // The bytes kept: the looks of every stream at one boundary, most of them.
    static constexpr size_t kChunks = 32;
    using Key = std::pair<std::string, int64_t>;
    const VobSet& vobs_;
    mutable std::map<Key, std::vector<uint8_t>> chunks_;
    mutable std::list<Key> used_;  // least recently used first
};
