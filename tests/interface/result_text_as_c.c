/* kestrin_result_text as a C11 host calls it. */
#include <kestrin/kestrin.h>

const char* kestrin_result_text_seen_from_c(uint32_t code) { return kestrin_result_text(code); }
