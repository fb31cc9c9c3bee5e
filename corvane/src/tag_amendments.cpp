/*
 * Patches tag bytes held in memory. The two ID3 functions check the tag header at the start of the
 * buffer and then step from frame to frame; one writes a comment frame into zero padding, so the
 * buffer keeps its length, and the other only returns an offset. The MP4 function finds the nested
 * metadata list in the final moov atom, builds a new item and inserts it, so that buffer grows.
 * Both writers finish their checks before the first change, so a false result leaves the bytes as
 * they were.
 */
#include "tag_amendments.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace corvane {

namespace {

constexpr size_t kId3HeaderBytes = 10;
constexpr size_t kId3FrameHeaderBytes = 10;
// Text encoding byte, language, the empty description's terminator.
constexpr size_t kCommentPreambleBytes = 1 + 3 + 1;
constexpr uint8_t kUtf8 = 3;

// Seven bits count in each byte and the top bit is ignored: 00 00 02 01 is 2 * 128 + 1 = 257.
uint32_t syncSafe(const uint8_t* at) {
    return static_cast<uint32_t>(at[0] & 0x7F) << 21 | static_cast<uint32_t>(at[1] & 0x7F) << 14 |
           static_cast<uint32_t>(at[2] & 0x7F) << 7 | static_cast<uint32_t>(at[3] & 0x7F);
}

uint32_t bigEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

void putBigEndian32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Holds 28 bits; higher ones are dropped. A comment's body cannot reach that limit, because it has
// to fit in a tag whose own size is stored the same way.
void putSyncSafe(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((value >> (21 - 7 * i)) & 0x7F);
}

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    // Growing first matters: the write position is taken from data() only after a possible
    // reallocation.
    out.resize(out.size() + 4);
    putBigEndian32(out.data() + out.size() - 4, value);
}

void appendAtom(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    // An atom's size counts its own 8-byte header, so a body of 20 bytes is recorded as 28.
    appendBigEndian32(out, static_cast<uint32_t>(8 + body.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
}

// A full atom's body: version and flags, then the bytes given.
std::vector<uint8_t> fullAtomBody(uint32_t versionAndFlags, const std::string& bytes) {
    std::vector<uint8_t> body;
    appendBigEndian32(body, versionAndFlags);
    body.insert(body.end(), bytes.begin(), bytes.end());
    return body;
}

// The child atom of `type` within [from, to), or false.
bool findAtom(const std::vector<uint8_t>& bytes, size_t from, size_t to, const char* type, size_t* at) {
    while (from + 8 <= to) {
        const uint32_t size = bigEndian32(bytes.data() + from);
        // A size below 8 would stall the walk or step into the header, and one past the parent's
        // end would leave it. This also refuses the special MP4 sizes 0 (to the end) and 1 (64-bit
        // size follows).
        if (size < 8 || size > to - from) return false;
        if (std::memcmp(bytes.data() + from + 4, type, 4) == 0) {
            *at = from;
            return true;
        }
        from += size;
    }
    return false;
}

}  // namespace

size_t id3CommentFrameBytes(const std::string& text) {
    return kId3FrameHeaderBytes + kCommentPreambleBytes + text.size();
}

bool addId3Comment(std::vector<uint8_t>& head, const std::string& language, const std::string& text) {
    if (head.size() < kId3HeaderBytes || std::memcmp(head.data(), "ID3", 3) != 0) return false;
    const uint8_t version = head[3];
    if ((version != 3 && version != 4) || head[5] != 0) return false;  // no extended header, no unsynchronisation
    // The tag's size field leaves out the 10-byte header, hence the addition.
    const size_t tagEnd = kId3HeaderBytes + syncSafe(head.data() + 6);
    if (tagEnd > head.size()) return false;
    // The frames run up to the padding, whose first byte is zero.
    size_t at = kId3HeaderBytes;
    // Ends at the first padding byte, or when fewer than 10 bytes are left, too few for a frame
    // header.
    while (at + kId3FrameHeaderBytes <= tagEnd && head[at] != 0) {
        const uint32_t size = version == 4 ? syncSafe(head.data() + at + 4) : bigEndian32(head.data() + at + 4);
        // The loop condition keeps this subtraction from wrapping below zero.
        if (size > tagEnd - at - kId3FrameHeaderBytes) return false;
        at += kId3FrameHeaderBytes + size;
    }
    const size_t frameBytes = id3CommentFrameBytes(text);
    if (at > tagEnd || tagEnd - at < frameBytes) return false;
    // The walk looked at the first padding byte only; the whole stretch must be zero before it is
    // overwritten.
    for (size_t i = at; i < at + frameBytes; ++i) {
        if (head[i] != 0) return false;
    }
    uint8_t* frame = head.data() + at;
    std::memcpy(frame, "COMM", 4);
    // A frame's size leaves out its header, and its form depends on the version: 200 bytes are
    // written as 00 00 01 48 in version 4 and as 00 00 00 C8 in version 3.
    const auto bodyBytes = static_cast<uint32_t>(frameBytes - kId3FrameHeaderBytes);
    if (version == 4) putSyncSafe(frame + 4, bodyBytes);
    else putBigEndian32(frame + 4, bodyBytes);
    frame[8] = frame[9] = 0;
    frame[10] = kUtf8;
    // ID3 writes an unknown language as "XXX".
    std::memcpy(frame + 11, language.size() == 3 ? language.c_str() : "XXX", 3);
    frame[14] = 0;  // the empty description
    // The text has no terminator; the frame's size marks its end.
    std::memcpy(frame + 15, text.data(), text.size());
    return true;
}

int64_t id3ChapterEndOffset(const std::vector<uint8_t>& head, const std::string& elementId) {
    if (head.size() < kId3HeaderBytes || std::memcmp(head.data(), "ID3", 3) != 0) return -1;
    const uint8_t version = head[3];
    if ((version != 3 && version != 4) || head[5] != 0) return -1;
    const size_t tagEnd = kId3HeaderBytes + syncSafe(head.data() + 6);
    if (tagEnd > head.size()) return -1;
    // The element id and its terminator, then the start and end times.
    const size_t idBytes = elementId.size() + 1;
    size_t at = kId3HeaderBytes;
    // The same walk as in addId3Comment, so both agree on where frames begin and end.
    while (at + kId3FrameHeaderBytes <= tagEnd && head[at] != 0) {
        const uint32_t size = version == 4 ? syncSafe(head.data() + at + 4) : bigEndian32(head.data() + at + 4);
        if (size > tagEnd - at - kId3FrameHeaderBytes) return -1;
        const uint8_t* body = head.data() + at + kId3FrameHeaderBytes;
        // The size test comes first, so the comparison stays inside the frame. Comparing the
        // terminator too keeps "ch1" from matching "ch10". For "ch1" in a frame at offset 10 the
        // result is 10 + 10 + 4 + 4 = 28, just past the start time.
        if (std::memcmp(head.data() + at, "CHAP", 4) == 0 && size >= idBytes + 8 &&
            std::memcmp(body, elementId.c_str(), idBytes) == 0)
            return static_cast<int64_t>(at + kId3FrameHeaderBytes + idBytes + 4);
        at += kId3FrameHeaderBytes + size;
    }
    return -1;
}

bool addItunesGapless(std::vector<uint8_t>& tail, int64_t priming, int64_t padding, int64_t samples) {
    // The moov atom is the last one and reaches the end of the file.
    size_t moov = tail.size();
    // The buffer may begin in the middle of an atom, so the search runs backwards byte by byte
    // instead of from atom to atom.
    for (size_t at = tail.size() >= 8 ? tail.size() - 8 : 0;; --at) {
        // The size must reach exactly to the buffer's end, which rules out most chance occurrences
        // of these four letters.
        if (std::memcmp(tail.data() + at + 4, "moov", 4) == 0 && bigEndian32(tail.data() + at) == tail.size() - at) {
            moov = at;
            break;
        }
        // Leaves before the unsigned index would wrap below zero.
        if (at == 0) break;
    }
    if (moov == tail.size()) return false;
    size_t udta = 0, meta = 0, ilst = 0;
    if (!findAtom(tail, moov + 8, tail.size(), "udta", &udta)) return false;
    const size_t udtaEnd = udta + bigEndian32(tail.data() + udta);
    if (!findAtom(tail, udta + 8, udtaEnd, "meta", &meta)) return false;
    const size_t metaEnd = meta + bigEndian32(tail.data() + meta);
    if (!findAtom(tail, meta + 12, metaEnd, "ilst", &ilst)) return false;  // meta is a full atom
    const size_t ilstEnd = ilst + bigEndian32(tail.data() + ilst);

    // The text takes 116 characters and a terminator. Priming 1024 is printed as 00000400, and
    // 44100 samples as 000000000000AC44.
    char text[160];
    std::snprintf(text, sizeof text,
                  " 00000000 %08" PRIX32 " %08" PRIX32 " %016" PRIX64
                  " 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
                  static_cast<uint32_t>(priming), static_cast<uint32_t>(padding), static_cast<uint64_t>(samples));
    std::vector<uint8_t> item;
    appendAtom(item, "mean", fullAtomBody(0, "com.apple.iTunes"));
    appendAtom(item, "name", fullAtomBody(0, "iTunSMPB"));
    // Type 1: UTF-8 text; then the locale, 0.
    appendAtom(item, "data", fullAtomBody(1, std::string(4, '\0') + text));
    std::vector<uint8_t> atom;
    // Free-form items are named by their "mean" and "name" children together. The finished atom
    // takes 8 + 28 + 20 + 132 = 188 bytes.
    appendAtom(atom, "----", item);

    // The four atoms enclose one another and the insertion point, so each grows by the same
    // amount: a list of 300 bytes becomes 488. Their headers lie before ilstEnd, so the offsets
    // found above still hold.
    for (size_t parent : {moov, udta, meta, ilst}) {
        putBigEndian32(tail.data() + parent, bigEndian32(tail.data() + parent) + static_cast<uint32_t>(atom.size()));
    }
    // Appends to the end of the list. Nothing before moov moves, so file offsets pointing there
    // stay right.
    tail.insert(tail.begin() + static_cast<std::ptrdiff_t>(ilstEnd), atom.begin(), atom.end());
    return true;
}

}  // namespace corvane
