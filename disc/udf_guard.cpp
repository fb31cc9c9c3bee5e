#include "disc/udf_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr size_t kBlock = 2048;
constexpr uint32_t kAnchorSector = 256;
// No DVD-Video folder comes near this; libdvdread would take gigabytes.
constexpr uint32_t kLargestFolderBytes = 1u << 20;
// The volume descriptor sequence holds a few descriptors.
constexpr uint32_t kLargestSequence = 64;
// libdvdread keeps at most this many extents of one file.
constexpr uint64_t kMostExtents = 50;

enum : uint16_t {
    kAnchorTag = 2,
    kPartitionTag = 5,
    kLogicalVolumeTag = 6,
    kTerminatingTag = 8,
    kFileSetTag = 256,
    kFileIdentifierTag = 257,
    kFileEntryTag = 261,
    kExtendedFileEntryTag = 266,
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

class Image {
public:
    explicit Image(const std::string& path) { open_ = file_.OpenRead(path.c_str()); }
    bool open() const { return open_; }
    // count sectors from sector; zeros past the end.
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

struct Extent {
    uint32_t location = 0, length = 0;
};

struct Volume {
    uint32_t partitionStart = 0;
    Extent fileSet;
    bool partition = false, logical = false;
};

// The partition (number 0) and the logical volume of one descriptor sequence.
void ReadSequence(Image& image, Extent sequence, Volume* volume) {
    const uint32_t sectors = std::min<uint32_t>(sequence.length / kBlock, kLargestSequence);
    for (uint32_t i = 0; i < sectors; ++i) {
        const std::vector<uint8_t> d = image.Read(uint64_t{sequence.location} + i, kBlock);
        const uint16_t tag = U16(d.data());
        if (tag == kTerminatingTag) return;
        if (tag == kPartitionTag && U16(d.data() + 22) == 0) {
            volume->partitionStart = U32(d.data() + 188);
            volume->partition = true;
        } else if (tag == kLogicalVolumeTag) {
            volume->fileSet = {U32(d.data() + 252), U32(d.data() + 248)};
            volume->logical = true;
        }
    }
}

// A file entry's first extent, when its descriptors fit its sector.
std::optional<Extent> FileEntry(Image& image, const Volume& volume, uint32_t location) {
    const std::vector<uint8_t> d = image.Read(uint64_t{volume.partitionStart} + location, kBlock);
    const uint16_t tag = U16(d.data());
    uint64_t start;
    if (tag == kFileEntryTag) start = 176;
    else if (tag == kExtendedFileEntryTag) start = 216;
    else return Extent{};  // libdvdread finds no file there
    const uint64_t extendedAttributes = U32(d.data() + start - 8);
    const uint64_t descriptors = U32(d.data() + start - 4);
    if (start + extendedAttributes + descriptors > kBlock) return std::nullopt;
    const uint16_t kind = U16(d.data() + 34) & 7;
    const uint64_t size = kind == 0 ? 8 : kind == 1 ? 16 : kind == 2 ? 20 : 0;
    if (size != 0 && descriptors / size > kMostExtents) return std::nullopt;
    const uint8_t* ad = d.data() + start + extendedAttributes;
    if (kind == 3 || descriptors < (size ? size : 8)) return Extent{};
    if (kind == 2) return Extent{U32(ad + 12), U32(ad) & 0x3FFFFFFF};
    return Extent{U32(ad + 4), U32(ad) & 0x3FFFFFFF};
}

bool NameIs(const uint8_t* name, uint8_t length, const char* wanted) {
    std::string text;
    if (length == 0) return false;
    if (name[0] == 8) {
        text.assign(reinterpret_cast<const char*>(name + 1), length - 1u);
    } else if (name[0] == 16) {
        for (uint8_t i = 1; i + 1 < length; i += 2) text.push_back(static_cast<char>(name[i + 1]));
    }
    if (text.size() != std::strlen(wanted)) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if ((text[i] >= 'a' && text[i] <= 'z' ? text[i] - 32 : text[i]) != wanted[i]) return false;
    return true;
}

// Walks a folder's file identifiers as libdvdread does, checking the file
// entry of each; *found gets the entry named wanted, if any.
bool FolderIsSound(Image& image, const Volume& volume, Extent folder, const char* wanted,
                   std::optional<uint32_t>* found) {
    if (folder.length > kLargestFolderBytes) return false;
    const std::vector<uint8_t> d = image.Read(uint64_t{volume.partitionStart} + folder.location, folder.length);
    for (uint64_t p = 0; p < folder.length;) {
        if (p + 38 > folder.length) return false;
        const uint8_t* fid = d.data() + p;
        if (U16(fid) != kFileIdentifierTag) return true;  // libdvdread stops here
        const uint8_t nameLength = fid[19];
        const uint16_t useLength = U16(fid + 36);
        if (p + 38 + useLength + nameLength > folder.length) return false;
        const uint32_t entry = U32(fid + 24);
        if (!FileEntry(image, volume, entry)) return false;
        if (wanted && found && !*found && NameIs(fid + 38 + useLength, nameLength, wanted)) *found = entry;
        p += 4 * ((38u + nameLength + useLength + 3) / 4);
    }
    return true;
}

}  // namespace

bool ImageFileSystemIsSound(const std::string& path) {
    Image image(path);
    if (!image.open()) return true;
    const std::vector<uint8_t> anchor = image.Read(kAnchorSector, kBlock);
    if (U16(anchor.data()) != kAnchorTag) return true;  // libdvdread looks elsewhere, or finds no UDF
    Volume volume;
    ReadSequence(image, {U32(anchor.data() + 20), U32(anchor.data() + 16)}, &volume);
    if (!volume.partition || !volume.logical) {
        volume = Volume{};
        ReadSequence(image, {U32(anchor.data() + 28), U32(anchor.data() + 24)}, &volume);
    }
    if (!volume.partition || !volume.logical) return true;
    const std::vector<uint8_t> fileSet =
        image.Read(uint64_t{volume.partitionStart} + volume.fileSet.location, kBlock);
    if (U16(fileSet.data()) != kFileSetTag) return true;
    const std::optional<Extent> root = FileEntry(image, volume, U32(fileSet.data() + 404));
    if (!root) return false;
    std::optional<uint32_t> videoTs;
    if (!FolderIsSound(image, volume, *root, "VIDEO_TS", &videoTs)) return false;
    if (!videoTs) return true;
    const std::optional<Extent> folder = FileEntry(image, volume, *videoTs);
    return folder && FolderIsSound(image, volume, *folder, nullptr, nullptr);
}
