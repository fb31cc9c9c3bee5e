/* Prints, as JSON on stdout, what libdvdread sees on an authored DVD-Video
 * folder: the video manager's titles in table order, each with its chapters
 * (IFO start times and sector spans) and the audio and subpicture streams of
 * its title set joined with the physical stream numbers from the program
 * chain's control words. It also reads every sector of every title set's VOBs
 * through libdvdread, so a disc that libdvdread cannot play fails here.
 *
 * make_discs.sh builds and runs this to derive manifest.json from the disc
 * itself rather than from what the authoring XML asked for, because the
 * authoring tool reorders audio streams and snaps chapters to GOP starts.
 *
 * Usage: disc_layout DISC_FOLDER   (the folder that holds VIDEO_TS/) */
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define SECTOR_BYTES 2048
#define READ_CHUNK_SECTORS 512

/* The library's banner about missing decryption support is noise here; real
 * errors still reach stderr. */
static void log_errors_only(void *priv, dvd_logger_level_t level, const char *fmt, va_list args)
{
    (void)priv;
    if (level != DVD_LOGGER_LEVEL_ERROR)
        return;
    fputs("libdvdread: ", stderr);
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
}

static int bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0f); }

/* The IFO counts NTSC time in frames of a nominal 30 per second, so a
 * second on the clock is 30 frames of 1001/30000 s each. */
static double time_seconds(const dvd_time_t *t)
{
    int rate_code = (t->frame_u & 0xc0) >> 6;
    long whole = bcd(t->hour) * 3600L + bcd(t->minute) * 60L + bcd(t->second);
    long frames = bcd(t->frame_u & 0x3f);
    if (rate_code == 3)
        return (whole * 30 + frames) * 1001.0 / 30000.0;
    if (rate_code == 1)
        return whole + frames / 25.0;
    return (double)whole;
}

/* The time as the IFO writes it, HH:MM:SS.FF, for tests that want it exact. */
static void print_ifo_time(const dvd_time_t *t)
{
    printf("\"%02d:%02d:%02d.%02d\"", bcd(t->hour), bcd(t->minute), bcd(t->second), bcd(t->frame_u & 0x3f));
}

static const char *audio_codec_name(int format)
{
    switch (format) {
    case 0: return "ac3";
    case 2: return "mp2";
    case 3: return "mp2";
    case 4: return "lpcm";
    case 6: return "dts";
    default: return "unknown";
    }
}

static void print_lang(uint16_t code)
{
    char a = (char)(code >> 8), b = (char)(code & 0xff);
    if (a >= 'a' && a <= 'z' && b >= 'a' && b <= 'z')
        printf("\"%c%c\"", a, b);
    else
        printf("null");
}

/* Reads the whole title VOB set through libdvdread; returns its size in
 * sectors, or -1 when any block cannot be read. */
static long read_all_title_sectors(dvd_reader_t *dvd, int vts)
{
    dvd_file_t *file = DVDOpenFile(dvd, vts, DVD_READ_TITLE_VOBS);
    if (!file)
        return -1;
    long total = (long)DVDFileSize(file);
    unsigned char *buffer = malloc((size_t)READ_CHUNK_SECTORS * SECTOR_BYTES);
    long done = 0;
    while (buffer && total > 0 && done < total) {
        long want = total - done < READ_CHUNK_SECTORS ? total - done : READ_CHUNK_SECTORS;
        if (DVDReadBlocks(file, (int)done, (size_t)want, buffer) != want)
            break;
        done += want;
    }
    free(buffer);
    DVDCloseFile(file);
    return total > 0 && done == total ? total : -1;
}

static void print_audio(const ifo_handle_t *vts, const pgc_t *pgc)
{
    const vtsi_mat_t *mat = vts->vtsi_mat;
    printf("\"audio\":[");
    for (int i = 0; i < mat->nr_of_vts_audio_streams && i < 8; i++) {
        const audio_attr_t *a = &mat->vts_audio_attr[i];
        uint16_t control = pgc->audio_control[i];
        int q = a->quantization;
        printf("%s{\"ifo_index\":%d,\"codec\":\"%s\",\"channels\":%d,\"sample_rate\":%d,", i ? "," : "", i,
               audio_codec_name(a->audio_format), a->channels + 1, a->sample_frequency == 1 ? 96000 : 48000);
        if (a->audio_format == 4)
            printf("\"bits\":%d,", q == 0 ? 16 : q == 1 ? 20 : q == 2 ? 24 : 0);
        printf("\"lang\":");
        print_lang(a->lang_code);
        if (control & 0x8000)
            printf(",\"s\":%d}", (control >> 8) & 0x7f);
        else
            printf(",\"s\":null}");
    }
    printf("]");
}

static void print_subpictures(const ifo_handle_t *vts, const pgc_t *pgc)
{
    const vtsi_mat_t *mat = vts->vtsi_mat;
    int wide = mat->vts_video_attr.display_aspect_ratio == 3;
    printf("\"subpictures\":[");
    for (int i = 0; i < mat->nr_of_vts_subp_streams && i < 32; i++) {
        uint32_t control = pgc->subp_control[i];
        printf("%s{\"ifo_index\":%d,\"lang\":", i ? "," : "", i);
        print_lang(mat->vts_subp_attr[i].lang_code);
        if (control & 0x80000000u)
            printf(",\"s\":%u}", wide ? (control >> 16) & 0x1f : (control >> 24) & 0x1f);
        else
            printf(",\"s\":null}");
    }
    printf("]");
}

/* A chapter runs from its program's first cell to the cell before the next
 * program's first cell. */
static void print_chapters(const pgc_t *pgc)
{
    double start = 0.0;
    printf("\"chapters\":[");
    for (int p = 0; p < pgc->nr_of_programs; p++) {
        int first_cell = pgc->program_map[p];
        int end_cell = p + 1 < pgc->nr_of_programs ? pgc->program_map[p + 1] - 1 : pgc->nr_of_cells;
        if (first_cell < 1 || end_cell > pgc->nr_of_cells || end_cell < first_cell) {
            printf("%s{\"error\":\"bad program map\"}", p ? "," : "");
            continue;
        }
        double length = 0.0;
        for (int c = first_cell; c <= end_cell; c++)
            length += time_seconds(&pgc->cell_playback[c - 1].playback_time);
        printf("%s{\"start_seconds\":%.3f,\"seconds\":%.3f,\"first_sector\":%u,\"last_sector\":%u}", p ? "," : "",
               start, length, pgc->cell_playback[first_cell - 1].first_sector,
               pgc->cell_playback[end_cell - 1].last_sector);
        start += length;
    }
    printf("],\"seconds\":%.3f,\"ifo_time\":", time_seconds(&pgc->playback_time));
    print_ifo_time(&pgc->playback_time);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DISC_FOLDER\n", argv[0]);
        return 2;
    }
    dvd_logger_cb logger = {log_errors_only};
    dvd_reader_t *dvd = DVDOpen2(NULL, &logger, argv[1]);
    if (!dvd) {
        fprintf(stderr, "disc_layout: libdvdread cannot open %s\n", argv[1]);
        return 1;
    }
    ifo_handle_t *vmg = ifoOpen(dvd, 0);
    if (!vmg || !vmg->tt_srpt) {
        fprintf(stderr, "disc_layout: cannot read the video manager of %s\n", argv[1]);
        if (vmg)
            ifoClose(vmg);
        DVDClose(dvd);
        return 1;
    }
    int status = 0;
    int nr_vts = vmg->vmgi_mat->vmg_nr_of_title_sets;
    printf("{\"title_sets\":[");
    for (int v = 1; v <= nr_vts; v++) {
        long sectors = read_all_title_sectors(dvd, v);
        if (sectors < 0) {
            fprintf(stderr, "disc_layout: cannot read every sector of title set %d\n", v);
            status = 1;
        }
        printf("%s{\"title_set\":%d,\"vob_sectors\":%ld}", v > 1 ? "," : "", v, sectors);
    }
    printf("],\"titles\":[");
    const tt_srpt_t *table = vmg->tt_srpt;
    int printed = 0;
    for (int t = 0; t < table->nr_of_srpts; t++) {
        const title_info_t *info = &table->title[t];
        ifo_handle_t *vts = ifoOpen(dvd, info->title_set_nr);
        if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit || info->vts_ttn < 1 ||
            info->vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) {
            fprintf(stderr, "disc_layout: cannot read title %d (title set %d)\n", t + 1, info->title_set_nr);
            if (vts)
                ifoClose(vts);
            status = 1;
            continue;
        }
        const ttu_t *parts = &vts->vts_ptt_srpt->title[info->vts_ttn - 1];
        int pgcn = parts->nr_of_ptts > 0 ? parts->ptt[0].pgcn : 0;
        if (pgcn < 1 || pgcn > vts->vts_pgcit->nr_of_pgci_srp) {
            fprintf(stderr, "disc_layout: title %d has no program chain\n", t + 1);
            ifoClose(vts);
            status = 1;
            continue;
        }
        const pgc_t *pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
        printf("%s{\"title\":%d,\"title_set\":%d,\"vts_ttn\":%d,\"pgcn\":%d,", printed++ ? "," : "", t + 1,
               info->title_set_nr, info->vts_ttn, pgcn);
        const video_attr_t *video = &vts->vtsi_mat->vts_video_attr;
        printf("\"video\":{\"standard\":\"%s\",\"aspect\":\"%s\"},", video->video_format == 1 ? "pal" : "ntsc",
               video->display_aspect_ratio == 3 ? "16:9" : "4:3");
        print_chapters(pgc);
        printf(",");
        print_audio(vts, pgc);
        printf(",");
        print_subpictures(vts, pgc);
        printf("}");
        ifoClose(vts);
    }
    printf("]}\n");
    ifoClose(vmg);
    DVDClose(dvd);
    return status;
}
