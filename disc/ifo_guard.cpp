#include "disc/ifo_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disc/byte_order.h"
#include "disc/disc_source.h"
#include "disc/sector_size.h"
#include "platform/platform.h"

namespace {

// The folder that holds a disc's IFO files: root/VIDEO_TS in whatever case
// it is spelled, or root itself when it is the VIDEO_TS folder; empty when
// root is no folder.
std::string NavigationFolder(const std::string& root) {
    if (KindOfRoot(root) != DiscKind::Folder) return {};
    const std::string folder = VideoTsFolderOf(root, DiscKind::Folder);
    return (platform::IsDirectory(folder.c_str()) ? folder : root) + platform::kPathSeparator;
}

std::string IfoName(int titleSet, bool backup) {
    char name[32];
    if (titleSet == 0)
        std::snprintf(name, sizeof name, "VIDEO_TS.%s", backup ? "BUP" : "IFO");
    else
        std::snprintf(name, sizeof name, "VTS_%02d_0.%s", titleSet, backup ? "BUP" : "IFO");
    return name;
}

// Far beyond any real IFO file; a bigger one is not copied.
constexpr int64_t kLargestIfoBytes = 64 << 20;
constexpr uint8_t kMaxTitleSets = 99;

}  // namespace

namespace {

// Checks that the program chains libdvdread reads from an IFO file lie
// inside it. When a part of a program chain cannot be read, libdvdread
// frees what it has read of it and then frees it again with the chain.
class IfoLayout {
public:
    IfoLayout(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}

    bool Holds(uint64_t at, uint64_t length) const { return at <= size_ && length <= size_ - at; }
    uint32_t U32(uint64_t at) const { return ReadBe32(bytes_ + at); }
    uint16_t U16(uint64_t at) const { return ReadBe16(bytes_ + at); }

    // A table of program chains: a count, then entries of 8 bytes whose
    // last 4 give a chain's offset from the table's start.
    bool ChainTable(uint64_t table) const {
        return EachEntry(table, [this](uint64_t chain) { return Chain(chain); });
    }
    // The menus' table of chain tables, one per language, laid out alike.
    bool MenuTable(uint64_t table) const {
        return EachEntry(table, [this](uint64_t chains) { return ChainTable(chains); });
    }
    template <typename Check>
    bool EachEntry(uint64_t table, Check check) const {
        if (!Holds(table, 8)) return false;
        const uint16_t count = U16(table);
        if (!Holds(table + 8, uint64_t{count} * 8)) return false;
        for (uint16_t i = 0; i < count; ++i)
            if (!check(table + U32(table + 8 + uint64_t{i} * 8 + 4))) return false;
        return true;
    }
    bool Chain(uint64_t chain) const {
        constexpr uint64_t kChainBytes = 236;
        if (!Holds(chain, kChainBytes)) return false;
        const unsigned programs = bytes_[chain + 2];
        const unsigned cells = bytes_[chain + 3];
        const uint16_t commands = U16(chain + 0xE4);
        const uint16_t programMap = U16(chain + 0xE6);
        const uint16_t cellPlayback = U16(chain + 0xE8);
        const uint16_t cellPosition = U16(chain + 0xEA);
        if (commands != 0) {
            const uint64_t table = chain + commands;
            if (!Holds(table, 8)) return false;
            const uint64_t count = uint64_t{U16(table)} + U16(table + 2) + U16(table + 4);
            if (!Holds(table + 8, count * 8)) return false;
        }
        // A part that is there but holds nothing is a read of no bytes,
        // which libdvdread takes for a failed one.
        if (programMap != 0 && (programs == 0 || !Holds(chain + programMap, programs))) return false;
        if (cellPlayback != 0 && (cells == 0 || !Holds(chain + cellPlayback, uint64_t{cells} * 24))) return false;
        if (cellPosition != 0 && (cells == 0 || !Holds(chain + cellPosition, uint64_t{cells} * 4))) return false;
        return true;
    }

private:
    const unsigned char* bytes_;
    size_t size_;
};

}  // namespace

bool IfoBytesAreWhole(const unsigned char* bytes, size_t size, int titleSet) {
    if (size < kSectorBytes || size % kSectorBytes != 0) return false;
    // libdvdread parses a file as the kind its identifier names, whatever
    // its name says: a title set's IFO that calls itself a video manager
    // would be read by the other layout than the one checked here.
    if (std::memcmp(bytes, titleSet == 0 ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS", 12) != 0) return false;
    const IfoLayout ifo(bytes, size);
    // The tables the header points to (sector numbers, big-endian) must lie
    // inside the file: libdvdread's clean-up after a table it could not read
    // is where the double free lies, and it allocates what a table's own
    // last-byte field says, gigabytes for a few damaged bytes.
    const uint32_t sectors = static_cast<uint32_t>(size / kSectorBytes);
    const size_t first = titleSet == 0 ? 0xC4 : 0xC8;
    const size_t last = titleSet == 0 ? 0xDC : 0xE4;
    for (size_t at = first; at <= last; at += 4) {
        const uint32_t sector = ifo.U32(at);
        if (sector >= sectors) return false;
        if (sector == 0 || (titleSet == 0 && at == 0xD4)) continue;  // no table; the text table has no size field
        // A VOBU address map starts with its last byte; the other tables
        // with two 16-bit numbers and then it.
        const bool addressMap = at == 0xDC || at == 0xE4;
        const uint64_t table = uint64_t{sector} * kSectorBytes;
        const uint32_t lastByte = ifo.U32(table + (addressMap ? 0 : 4));
        if (lastByte >= size - table) return false;
        // libdvdread takes a table's length for its last byte + 1 less its
        // header, in 32 bits: a last byte inside the header asks for 4 GiB.
        // Zero is a table whose maker left it unset; libdvdread works that
        // length out from the count instead.
        const uint32_t headerBytes = addressMap ? 4 : 8;
        if (lastByte != 0 && lastByte + 1 < headerBytes) return false;
        const bool menus = at == (titleSet == 0 ? 0xC8 : 0xD0);
        if (menus && !ifo.MenuTable(table)) return false;
        if (titleSet != 0 && at == 0xCC && !ifo.ChainTable(table)) return false;
    }
    // The video manager's first-play chain, by its byte offset.
    if (titleSet == 0 && ifo.U32(0x84) != 0 && !ifo.Chain(ifo.U32(0x84))) return false;
    return true;
}

bool IfoFileIsWhole(const std::string& root, int titleSet) {
    // libdvdread takes the disc's root folder or its VIDEO_TS folder.
    const std::string folder = NavigationFolder(root);
    if (folder.empty()) return true;
    platform::FoundFile found;
    if (!platform::FindFile((folder + IfoName(titleSet, false)).c_str(), &found)) {
        // libdvdread reports it missing and turns to the BUP; something
        // other than a file in either place could block its open.
        for (bool backup : {false, true}) {
            const platform::EntryKind kind = platform::KindOf((folder + IfoName(titleSet, backup)).c_str());
            if (kind != platform::EntryKind::None && kind != platform::EntryKind::File) return false;
        }
        return true;
    }
    if (found.size < kSectorSize || found.size % kSectorSize != 0 || found.size > kLargestIfoBytes) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(found.size));
    platform::File file;
    int error = 0;
    if (!file.OpenRead(found.path.c_str()) || file.Read(bytes.data(), bytes.size(), &error) != bytes.size())
        return false;
    return IfoBytesAreWhole(bytes.data(), bytes.size(), titleSet);
}

std::string CopyNavigationFiles(const std::string& root, std::unique_ptr<platform::OwnedFolder>* folder) {
    folder->reset();
    const std::string source = NavigationFolder(root);
    if (source.empty()) return root;
    // Owned like a rip's folder, so that a run killed while it holds the
    // copies leaves nothing the next run does not remove.
    auto owned = std::make_unique<platform::OwnedFolder>();
    if (owned->Path().empty()) owned = std::make_unique<platform::OwnedFolder>(false);
    const std::string copies = owned->Path();
    if (copies.empty()) return root;
    const std::string target = copies + "VIDEO_TS" + platform::kPathSeparator;
    if (!platform::CreateFolder(target.c_str())) return root;
    std::vector<unsigned char> bytes;
    // The video manager comes first and says how many title sets follow.
    int titleSets = 0;
    for (int titleSet = 0; titleSet <= titleSets; ++titleSet) {
        for (bool backup : {false, true}) {
            const std::string name = IfoName(titleSet, backup);
            platform::FoundFile found;
            // FindFile sees regular files only, and OpenRead refuses
            // anything else should the entry change in between.
            if (!platform::FindFile((source + name).c_str(), &found) || found.size > kLargestIfoBytes) continue;
            platform::File in;
            if (!in.OpenRead(found.path.c_str())) continue;
            bytes.resize(static_cast<size_t>(found.size) + 1);
            int error = 0;
            const size_t got = in.Read(bytes.data(), bytes.size(), &error);
            if (error != 0 || !IfoBytesAreWhole(bytes.data(), got, titleSet)) continue;
            if (titleSet == 0)
                titleSets = std::max(titleSets, std::min<int>(kMaxTitleSets, ReadBe16(bytes.data() + 0x3E)));
            platform::File out;
            if (!out.OpenWrite((target + name).c_str()) || !out.Write(bytes.data(), got) || !out.Flush())
                platform::RemoveFile((target + name).c_str());
        }
    }
    *folder = std::move(owned);
    return copies;
}
