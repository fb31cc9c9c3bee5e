// Placeholder until the extraction engine lands.
#include "interface/session.h"

uint32_t CDVDRead::WriteBuffer(platform::File&, platform::File&, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t, KestrinProgressCallback) {
    return 0;
}

uint32_t CDVDRead::Kestrin_VobExtractAudio(uint32_t, uint32_t, uint32_t, uint32_t, char*, KestrinProgressCallback) {
    return KESTRIN_E_EXTRACT_TOO_SHORT;
}
