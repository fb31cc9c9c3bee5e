// The two look-ups on a scanned disc session: where a title or chapter lies
// in its title set's VOB files, and at which playing time it starts in the
// first of them. The exports Kestrin_VOBLocate and Kestrin_VOBLocateTime
// are these with a handle check.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <vector>

class CDVDRead;

// chapter 0: the whole title. *out gets the records (at most 10); a
// KESTRIN_E_LOCATE_* code or KESTRIN_OK.
uint32_t LocateChapter(CDVDRead& session, uint32_t title, uint32_t chapter, std::vector<VobLocation>* out);
// hms: hours, minutes, seconds (3 bytes). A KESTRIN_E_LOCATE_* or
// KESTRIN_E_TIME_* code, or KESTRIN_OK.
uint32_t LocateChapterTime(CDVDRead& session, uint32_t title, uint32_t chapter, uint8_t* hms);
