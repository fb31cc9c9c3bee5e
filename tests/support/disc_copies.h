// Sample discs in other shapes for the tests of every reading path: a copy
// as a drive gives an encrypted disc to a reader that cannot decrypt it, and
// an image as a block device.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace test_support {

// Writes root/VIDEO_TS: the profile's files, its title VOBs with every audio
// and video packet marked scrambled (PES scrambling control 01) and its
// bytes from 128 on, which the encryption covers, garbled. Navigation and
// padding packets stay clear, as on a real disc.
void WriteScrambledCopy(const std::string& profile, const std::string& root);

// A copy of a sample disc with title VOB parts of title set 1 cut short:
// part k is copied and cut to cut[k] bytes; every other file is a link to
// the sample disc's.
class CutCopy {
public:
    CutCopy(const std::string& profile, const std::map<int, int64_t>& cut);
    std::string root() const { return temp_.path(); }

private:
    TempFolder temp_;
};

// A read-only loop device over an image, released with the object. Needs
// the right to set one up (root, and a /dev/loop-control); when none can be
// had, device() is empty and why() says what losetup said.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }
    const std::string& why() const { return why_; }

private:
    std::string device_;
    std::string why_;
};

}  // namespace test_support
