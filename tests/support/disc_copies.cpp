/*
 * Walks a sample disc's VIDEO_TS folder and writes its files under the same names into a new one,
 * or hands an image to losetup. The scrambled copy garbles sectors in memory before writing; the
 * cut copy links what it does not shorten. A loop device holds either a device name or a reason,
 * and the destructor detaches only when there is a name.
 */
#include "tests/support/disc_copies.h"

#include <cstdint>
#include <filesystem>

#include "tests/support/test_support.h"

namespace test_support {

void WriteScrambledCopy(const std::string& profile, const std::string& root) {
    namespace fs = std::filesystem;
    constexpr size_t kSector = 2048, kPes = 14, kClearBytes = 128;
    const fs::path from = fs::path(DiscFolder(profile)) / "VIDEO_TS";
    const fs::path to = fs::path(root) / "VIDEO_TS";
    fs::create_directories(to);
    uint32_t noise = 12345;
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string leaf = entry.path().filename().string();
        std::string bytes = ReadFile(entry.path().string());
        // Menu VOBs end in _0.VOB and stay clear, and VIDEO_TS.VOB lacks the VTS_ prefix.
        const bool titleVob = entry.path().extension() == ".VOB" && leaf.rfind("VTS_", 0) == 0 &&
                              leaf.find("_0.VOB") == std::string::npos;
        for (size_t at = 0; titleVob && at + kSector <= bytes.size(); at += kSector) {
            auto* s = reinterpret_cast<uint8_t*>(&bytes[at]);
            const bool pack = s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA;
            const uint8_t id = s[kPes + 3];
            // A system header (0xBB), padding (0xBE) or navigation (0xBF) after the pack header
            // leaves the whole sector as it was.
            if (!pack || s[kPes] != 0 || s[kPes + 1] != 0 || s[kPes + 2] != 1 || id < 0xBD || id == 0xBE ||
                id == 0xBF)
                continue;
            // Bits 4 and 5 are the scrambling control: 0x81 becomes 0x91.
            s[kPes + 6] = static_cast<uint8_t>((s[kPes + 6] & ~0x30) | 0x10);
            for (size_t i = kClearBytes; i < kSector; ++i) {
                // The state runs on across sectors and files, so the garbling depends on the order
                // in which the folder lists them.
                noise = noise * 1103515245u + 12345u;
                s[i] ^= static_cast<uint8_t>(noise >> 24);
            }
        }
        WriteFile((to / leaf).string(), bytes);
    }
}

CutCopy::CutCopy(const std::string& profile, const std::map<int, int64_t>& cut) {
    namespace fs = std::filesystem;
    const fs::path from = fs::path(DiscFolder(profile)) / "VIDEO_TS";
    fs::create_directories(temp_ / "VIDEO_TS");
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string leaf = entry.path().filename().string();
        const fs::path to = fs::path(temp_ / "VIDEO_TS") / leaf;
        // VTS_01_2.VOB gives 2; names of another length or title set give 0, so the keys of cut
        // start at 1.
        const int part = leaf.size() == 12 && leaf.rfind("VTS_01_", 0) == 0 ? leaf[7] - '0' : 0;
        if (!cut.count(part)) {
            fs::create_symlink(entry.path(), to);
            continue;
        }
        fs::copy_file(entry.path(), to);
        fs::resize_file(to, static_cast<uintmax_t>(cut.at(part)));
    }
}

LoopDevice::LoopDevice(const std::string& image) {
    std::string out;
    // Standard error joins the output so that a failure's message can reach why_.
    if (Run("losetup --find --show --read-only '" + image + "' 2>&1", &out) == 0 && out.rfind("/dev/", 0) == 0) {
        device_ = out.substr(0, out.find('\n'));
    } else {
        why_ = out.empty() ? "losetup failed" : out.substr(0, out.find('\n'));
    }
}

LoopDevice::~LoopDevice() {
    if (!device_.empty()) Run("losetup --detach '" + device_ + "'");
}

}  // namespace test_support
