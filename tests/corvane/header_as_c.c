/* Compiled as C11: the public header must be usable from C, with its
 * layout checks active. */
#include "corvane/corvane.h"

#include <stddef.h>

size_t corvane_header_size_seen_from_c(void) { return sizeof(CorvaneAvHeader); }

size_t corvane_channels_offset_seen_from_c(void) { return offsetof(CorvaneAvHeader, channels); }

int corvane_entry_points_seen_from_c(void) {
    uint32_t (*convert)(const char*, const char*, void*, CorvaneProgressFn, uint32_t) = &AudioConvert;
    uint32_t (*controls[3])(void) = {&AudioStop, &AudioPause, &AudioReStart};
    return convert != NULL && controls[0] != NULL && controls[1] != NULL && controls[2] != NULL;
}
