// Where the sectors of a title set's VOBs come from. The range walk names
// and measures the parts through a VobSet, and the sector pump reads each
// piece through the SectorSource the set opens for it, so the look-ups and
// the extraction work alike whatever holds the VOBs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

// Page-aligned memory (platform::AllocateAligned), freed as it was made.
struct FreeAlignedBytes {
    void operator()(uint8_t* block) const { platform::FreeAligned(block); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeAlignedBytes>;

// Sectors of one VOB part, read by byte offset within the part.
class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Reads up to size bytes from offset. A short count with *error != 0 is
    // a failed read (platform error code, platform::kDataError for damaged
    // media); with *error == 0 it is the end of the part.
    virtual size_t ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* error) = 0;
};

// A VOB file read by name: the disc folder's way. Seeks only when a read
// does not continue the last one, as the buffered file would lose its
// buffer on every seek.
class FileSectorSource final : public SectorSource {
public:
    // file must be open for reading and outlive this object.
    explicit FileSectorSource(platform::File& file) : file_(file) {}
    size_t ReadAt(int64_t offset, uint8_t* buffer, size_t size, int* error) override;

private:
    platform::File& file_;
    int64_t next_ = -1;  // where the file stands, -1 when unknown
};

struct VobPiece;
class PartProbes;

// The title VOBs of one title set.
class VobSet {
public:
    virtual ~VobSet() = default;
    // The name of part `part` as callers see it; false when it cannot be
    // named within kVobNameSize bytes.
    virtual bool PartName(int part, std::string* name) const = 0;
    // The length in bytes of part `part`, named `name` by PartName, -1 when
    // there is none. traced: whether the look-up writes its trace lines.
    virtual int64_t PartLength(int part, const std::string& name, bool traced) const = 0;
    // The sectors of a piece's part; null when it cannot be opened, with the
    // platform error in *error.
    virtual std::unique_ptr<SectorSource> Open(const VobPiece& piece, int* error) const = 0;

    // Where the walks keep what they found of the parts' places; null when
    // each walk looks again.
    PartProbes* Probes() const { return probes_; }
    void ShareProbes(PartProbes* probes) { probes_ = probes; }
    // The read buffer that the last walk over this set gave back, or null:
    // a run of look-ups (a listing's chapter times and bitrates, a cut's
    // look-arounds) reads into the same memory rather than mapping fresh
    // pages for each walk. A walk inside a walk finds none and makes its own.
    AlignedBytes TakeWalkBuffer() const { return std::move(walkBuffer_); }
    void GiveBackWalkBuffer(AlignedBytes buffer) const { walkBuffer_ = std::move(buffer); }

private:
    PartProbes* probes_ = nullptr;
    mutable AlignedBytes walkBuffer_;
};

// The VOB files of a disc folder, read by name.
class FolderVobSet final : public VobSet {
public:
    // folder: the VIDEO_TS folder with a separator at its end.
    FolderVobSet(std::string folder, uint32_t vts) : folder_(std::move(folder)), vts_(vts) {}
    bool PartName(int part, std::string* name) const override;
    int64_t PartLength(int part, const std::string& name, bool traced) const override;
    std::unique_ptr<SectorSource> Open(const VobPiece& piece, int* error) const override;

private:
    std::string folder_;
    uint32_t vts_;
};

// The title VOBs of an image file or a disc in a drive, read through
// libdvdread as one run of sectors, which it decrypts where a decryption
// library is installed. Parts are named IMAGE/VIDEO_TS/VTS_nn_p.VOB after
// the files inside the image, and measured by their entries there.
class DiscVobSet final : public VobSet {
public:
    // root: what the disc was opened on; folder: its VIDEO_TS path with a
    // separator at its end.
    DiscVobSet(const std::string& root, std::string folder, uint32_t vts);
    ~DiscVobSet() override;
    bool PartName(int part, std::string* name) const override;
    int64_t PartLength(int part, const std::string& name, bool traced) const override;
    std::unique_ptr<SectorSource> Open(const VobPiece& piece, int* error) const override;

private:
    struct Reader;
    std::string folder_;
    uint32_t vts_;
    std::unique_ptr<Reader> reader_;
};

class CDVDRead;

// The title VOBs of title set vts of an open disc.
std::unique_ptr<VobSet> OpenVobSet(const CDVDRead& session, uint32_t vts);
