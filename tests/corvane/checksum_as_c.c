/* The checksum header as a C11 host sees it. */
#include "corvane/checksum.h"

#include <stddef.h>

size_t corvane_checksum_samples_offset_seen_from_c(void) {
    uint32_t (*entry)(const char*, CorvaneChecksum*) = &CorvaneChecksumFile;
    return entry != NULL ? offsetof(CorvaneChecksum, samples) : 0;
}
