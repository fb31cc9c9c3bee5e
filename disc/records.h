// The disc information records: the title list a disc handle owns, and the
// memory its lists live in.
#pragma once

#include <kestrin/kestrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// All titles of a disc, title 1 first. Internal to the library.
struct TitleList {
    int32_t count = 0;
    TitleInfo* titles = nullptr;
};

// Memory for a disc handle's records. Lists that records point to must be
// reachable through a 32-bit address field, so every block comes from low
// memory; everything is returned at once when the arena is released.
class RecordArena {
public:
    RecordArena() = default;
    ~RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // Cleared storage for count objects of T, or null when no low memory is left.
    template <class T>
    T* AllocateArray(size_t count) {
        return static_cast<T*>(Allocate(count * sizeof(T)));
    }
    void* Allocate(size_t size);
    void Release();

private:
    struct Chunk {
        unsigned char* base;
        size_t size;
        size_t used;
    };
    std::vector<Chunk> chunks_;
};

// The 32-bit address of a list in the arena (0 for null).
KESTRIN_ADDR32 ToAddr32(const void* list);

template <class T>
T* FromAddr32(KESTRIN_ADDR32 address) {
    return KESTRIN_ADDR_TO_PTR(T, address);
}

// Whether a cell of the title's chapters plays sectors before the end of a
// cell played before it: a cell played twice, or cells out of sector order.
// Such a title plays no one span of sectors.
bool PlaysOutOfOrder(const TitleInfo& title);

// Milliseconds as hours, minutes, seconds and milliseconds / 4; PackedTimeMs
// (disc/packed_time.h) reads one back.
PackedTime PackTime(uint32_t milliseconds);
