#include "disc/udf_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "disc/byte_order.h"
#include "disc/sector_size.h"
#include "platform/platform.h"

namespace {

// UDF on a DVD has logical blocks of the disc's sector size.
constexpr size_t kBlock = kSectorBytes;
constexpr uint32_t kAnchorSector = 256;
// No DVD-Video folder comes near this; libdvdread would take gigabytes.
constexpr uint32_t kLargestFolderBytes = 1u << 20;
// libdvdread keeps at most this many extents of one file.
constexpr uint64_t kMostExtents = 50;
// libdvdread finds the partition, the file set descriptor and each file
// entry by reading sector after sector until the one it wants, as far as
// the length it was given (a length of zero counts as 4 GiB), reading zeros
// past the image's end: a damaged length has it read millions of sectors,
// for minutes, and again for each file it looks up whenever what it found
// is not kept. On a sound image nearly every search stops at its first
// sector; what the walk reads past those stays in single figures, whatever
// the number of files.
constexpr uint32_t kMostSectorsSearchedOn = 1024;
// libdvdread's sector numbers go to the seek as an int: from here on the
// seek fails, and libdvdread, which takes that failure for success in
// most of its callers, goes on with a partition, a file entry or a folder
// it never read (a crash, or a search of millions of sectors).
constexpr uint64_t kFirstUnseekableSector = uint64_t{1} << 31;

enum : uint16_t {
    kPrimaryVolumeTag = 1,
    kAnchorTag = 2,
    kPartitionTag = 5,
    kLogicalVolumeTag = 6,
    kTerminatingTag = 8,
    kFileSetTag = 256,
    kFileIdentifierTag = 257,
    kFileEntryTag = 261,  // libdvdread takes no extended file entry
};


class Image {
public:
    explicit Image(const std::string& path) { open_ = file_.OpenRead(path.c_str()); }
    bool open() const { return open_; }
    // bytes from sector on; zeros past the end.
    std::vector<uint8_t> Read(uint64_t sector, uint64_t bytes) {
        std::vector<uint8_t> data(static_cast<size_t>(bytes), 0);
        if (!file_.Seek(static_cast<int64_t>(sector * kBlock))) return data;
        int error = 0;
        file_.Read(data.data(), data.size(), &error);
        return data;
    }

private:
    platform::File file_;
    bool open_ = false;
};

// An allocation descriptor as libdvdread keeps it (the length's two flag
// bits dropped).
struct Extent {
    uint32_t location = 0, length = 0;
    uint16_t partition = 0;
};

Extent LongExtent(const uint8_t* p) { return {ReadLe32(p + 4), ReadLe32(p) & 0x3FFFFFFF, ReadLe16(p + 8)}; }

struct Partition {
    uint32_t start = 0, length = 0;
};

// The searches libdvdread makes; the sectors each reads past its first
// count against kMostSectorsSearchedOn.
class Walk {
public:
    explicit Walk(Image& image) : image_(image) {}
    // A search ran on too far, or reached a sector libdvdread cannot seek to.
    bool refused() const { return refused_; }
    bool Seekable(uint64_t sector) {
        if (sector >= kFirstUnseekableSector) refused_ = true;
        return !refused_;
    }

    // Reads sector after sector from first while the next is below end,
    // always the first, until stop takes one; that sector, if any.
    template <class Stop>
    std::optional<std::vector<uint8_t>> Search(uint64_t first, uint64_t end, Stop stop) {
        for (uint64_t n = first;;) {
            if (!Seekable(n)) return std::nullopt;
            if (n != first && ++searchedOn_ > kMostSectorsSearchedOn) {
                refused_ = true;
                return std::nullopt;
            }
            std::vector<uint8_t> d = image_.Read(n, kBlock);
            if (stop(ReadLe16(d.data()), d)) return d;
            if (++n >= end) return std::nullopt;
        }
    }

    // A search of the extent location..location + length - 1 (as libdvdread
    // counts, in 32 bits) of a descriptor sequence or an ICB.
    template <class Stop>
    std::optional<std::vector<uint8_t>> SearchExtent(uint32_t location, uint32_t length, Stop stop) {
        const uint32_t last = location + (length - 1) / kBlock;
        return Search(location, uint64_t{last} + 1, stop);
    }

private:
    Image& image_;
    uint32_t searchedOn_ = 0;
    bool refused_ = false;
};

// The first file entry of an ICB's extent and the extent libdvdread takes
// from it; refused (*damaged) when its descriptors do not fit its sector.
std::optional<Extent> MapIcb(Walk& walk, const Partition& partition, Extent icb, bool* damaged) {
    const std::optional<std::vector<uint8_t>> entry =
        walk.SearchExtent(partition.start + icb.location, icb.length,
                          [](uint16_t tag, const std::vector<uint8_t>&) { return tag == kFileEntryTag; });
    if (!entry) return std::nullopt;
    const uint8_t* d = entry->data();
    const uint64_t start = 176 + uint64_t{ReadLe32(d + 168)};
    const uint64_t descriptors = ReadLe32(d + 172);
    const uint16_t kind = ReadLe16(d + 34) & 7;
    const uint64_t size = kind == 0 ? 8 : kind == 1 ? 16 : kind == 2 ? 20 : 0;
    if (start + descriptors > kBlock || (size != 0 && (descriptors % size != 0 || descriptors / size > kMostExtents))) {
        *damaged = true;
        return std::nullopt;
    }
    // An entry with no descriptor: its length, at the partition's start.
    Extent file{0, ReadLe32(d + 60), 0};
    const uint8_t* ad = d + start;
    if (kind == 0) {
        for (uint64_t p = 0; p < descriptors && file.location == 0; p += 8)
            file = {ReadLe32(ad + p + 4), ReadLe32(ad + p) & 0x3FFFFFFF, 0};  // libdvdread keeps the first with a place
    } else if (kind == 1 && descriptors > 0) {
        file = LongExtent(ad + descriptors - 16);
    } else if (kind == 2 && descriptors > 0) {
        const uint8_t* last = ad + descriptors - 20;
        file = {ReadLe32(last + 12), ReadLe32(last) & 0x3FFFFFFF, ReadLe16(last + 16)};
    } else if (kind == 3 && descriptors == 8) {
        file = {ReadLe32(ad + 4), ReadLe32(ad) & 0x3FFFFFFF, 0};
    } else if (kind == 3 && descriptors == 16) {
        file = LongExtent(ad);
    } else if (kind == 3 && descriptors == 20) {
        file = {ReadLe32(ad + 12), ReadLe32(ad) & 0x3FFFFFFF, ReadLe16(ad + 16)};
    }
    return file;
}

// A file identifier's name as libdvdread decodes it (up to its first NUL;
// empty when a character is not 8-bit).
std::string Name(const uint8_t* name, uint8_t length) {
    std::string text;
    if (length == 0 || (name[0] != 8 && name[0] != 16)) return text;
    bool wide = false;
    for (size_t p = 1; p < length;) {
        if (name[0] == 16) wide |= name[p++] != 0;
        if (p < length) text.push_back(static_cast<char>(name[p++]));
    }
    if (wide) return std::string();
    return text.substr(0, text.find('\0'));
}

bool SameIgnoringCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Walks a folder's file identifiers as libdvdread does: each must fit the
// folder. With wanted, stops at the file of that name (*found); without,
// maps every file's ICB, as libdvdread does for VIDEO_TS.
bool FolderIsSound(Walk& walk, Image& image, const Partition& partition, Extent folder, const char* wanted,
                   std::optional<Extent>* found) {
    const uint32_t at = partition.start + folder.location;
    if (folder.length > kLargestFolderBytes || !walk.Seekable(at)) return false;
    const std::vector<uint8_t> d = image.Read(at, folder.length);
    for (uint64_t p = 0; p < folder.length;) {
        if (p + 38 > folder.length) return false;
        const uint8_t* fid = d.data() + p;
        if (ReadLe16(fid) != kFileIdentifierTag) return true;  // libdvdread stops here
        const uint8_t nameLength = fid[19];
        const uint16_t useLength = ReadLe16(fid + 36);
        if (p + 38 + useLength + nameLength > folder.length) return false;
        const Extent icb = LongExtent(fid + 20);
        if (wanted) {
            if (SameIgnoringCase(Name(fid + 38 + useLength, nameLength), wanted)) {
                *found = icb;
                return true;
            }
        } else {
            bool damaged = false;
            MapIcb(walk, partition, icb, &damaged);
            if (damaged || walk.refused()) return false;
        }
        p += 4 * ((38u + nameLength + useLength + 3) / 4);
    }
    return true;
}

}  // namespace

bool ImageFileSystemIsSound(const std::string& path) {
    Image image(path);
    if (!image.open()) return true;
    const std::vector<uint8_t> anchor = image.Read(kAnchorSector, kBlock);
    if (ReadLe16(anchor.data()) != kAnchorTag) return true;  // libdvdread finds no UDF
    const uint32_t mainAt = ReadLe32(anchor.data() + 20), mainLength = ReadLe32(anchor.data() + 16);
    const uint32_t reserveAt = ReadLe32(anchor.data() + 28), reserveLength = ReadLe32(anchor.data() + 24);
    Walk walk(image);

    // The volume label's descriptor: in the main sequence, else the reserve.
    const auto labelOrEnd = [](uint16_t tag, const std::vector<uint8_t>&) {
        return tag == kPrimaryVolumeTag || tag == kTerminatingTag;
    };
    const auto isLabel = [](const std::optional<std::vector<uint8_t>>& d) {
        return d && ReadLe16(d->data()) == kPrimaryVolumeTag;
    };
    if (!isLabel(walk.SearchExtent(mainAt, mainLength, labelOrEnd)))
        walk.SearchExtent(reserveAt, reserveLength, labelOrEnd);
    if (walk.refused()) return false;

    // Partition 0 and a logical volume of 2048-byte blocks, in the main
    // sequence (libdvdread reads it twice when they are not both there).
    Partition partition;
    bool partitionFound = false, volumeFound = false;
    for (int pass = 0; pass < 2 && !(partitionFound && volumeFound); ++pass) {
        walk.SearchExtent(mainAt, mainLength, [&](uint16_t tag, const std::vector<uint8_t>& d) {
            if (tag == kPartitionTag && !partitionFound) {
                partition = {ReadLe32(d.data() + 188), ReadLe32(d.data() + 192)};
                partitionFound = ReadLe16(d.data() + 22) == 0;
            } else if (tag == kLogicalVolumeTag && !volumeFound) {
                volumeFound = ReadLe32(d.data() + 212) == kBlock;
            }
            return tag == kTerminatingTag || (partitionFound && volumeFound);
        });
        if (walk.refused()) return false;
    }
    if (!partitionFound) return true;  // libdvdread finds no file

    // The file set descriptor: the first of the partition's sectors.
    const std::optional<std::vector<uint8_t>> fileSet = walk.Search(
        partition.start, uint32_t(partition.start + partition.length),
        [](uint16_t tag, const std::vector<uint8_t>&) { return tag == kFileSetTag || tag == kTerminatingTag; });
    if (walk.refused()) return false;
    if (!fileSet || ReadLe16(fileSet->data()) != kFileSetTag) return true;
    const Extent rootIcb = LongExtent(fileSet->data() + 400);
    if (rootIcb.partition != 0) return true;

    bool damaged = false;
    const std::optional<Extent> root = MapIcb(walk, partition, rootIcb, &damaged);
    if (damaged || walk.refused()) return false;
    if (!root) return true;
    std::optional<Extent> videoTsIcb;
    if (!FolderIsSound(walk, image, partition, *root, "VIDEO_TS", &videoTsIcb)) return false;
    if (!videoTsIcb) return true;
    const std::optional<Extent> videoTs = MapIcb(walk, partition, *videoTsIcb, &damaged);
    if (damaged || walk.refused()) return false;
    // libdvdread keeps each folder it read by its first sector: a VIDEO_TS
    // that starts where the root does is read out of the root's buffer, by
    // its own length.
    if (videoTs && videoTs->location == root->location && videoTs->length > root->length) return false;
    return !videoTs || FolderIsSound(walk, image, partition, *videoTs, nullptr, nullptr);
}
