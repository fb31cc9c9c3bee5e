// Placeholder until the VOB look-ups land.
#include <kestrin/kestrin.h>

extern "C" {
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VOBLocate(KESTRIN_DISC, uint32_t, uint32_t, uint32_t*, VobLocation*) {
    return KESTRIN_E_LOCATE_BEYOND_FILES;
}
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VOBLocateTime(KESTRIN_DISC disc, uint32_t, uint32_t, uint8_t*) {
    return disc ? KESTRIN_E_LOCATE_BEYOND_FILES : KESTRIN_E_TIME_NO_DISC;
}
}
