/* The public header must stay usable from C hosts. */
#include <kestrin/kestrin.h>

int kestrin_header_record_sizes_in_c(void) {
    return (int)(sizeof(TitleInfo) + sizeof(ChapterInfo) + sizeof(CellInfo) + sizeof(AudioTrackInfo) +
                 sizeof(SubtitleInfo) + sizeof(VobLocation));
}
