#include "track_flags.h"

#include <CLI/CLI.hpp>

#include "workflow/file_names.h"

namespace cli {

using workflow::NameFieldList;

void AddTrackOptions(CLI::App* rip, workflow::TrackOptions* options) {
    rip->add_option("--artist", options->artist, "artist tag")->type_name("TEXT");
    rip->add_option("--album", options->album, "album tag (default: the disc's name)")->type_name("TEXT");
    rip->add_option("--album-artist", options->albumArtist, "album artist tag")->type_name("TEXT");
    rip->add_option("--date", options->date, "date tag, such as 1999 or 1999-05-01")->type_name("TEXT");
    rip->add_option("--genre", options->genre, "genre tag")->type_name("TEXT");
    rip->add_option("--comment", options->comment, "comment tag")->type_name("TEXT");
    rip->add_option("--tag", options->tags, "any tag, repeatable, such as --tag MOOD=calm")->type_name("KEY=VALUE");
    rip->add_option("--chapter-names", options->chapterNamesFile,
                    "file with one line per chapter of the title: the chapters' titles (default: \"Chapter N\")")
        ->type_name("FILE");
    rip->add_option("--name", options->nameTemplate,
                    "the file's name without folder or extension, in -o's folder: with --split-chapters "
                    "each chapter's (with {chapter} or {chapter_name}); fields: " +
                        NameFieldList())
        ->type_name("TEMPLATE");
    rip->add_option("--bits", options->bits, "sample depth of wav and flac: 16 or 24 (default: 24, LPCM its own)")
        ->check(CLI::IsMember({16u, 24u}));
    rip->add_flag("--cue", options->cue, "also write a cue sheet beside the file (FILE.cue)");
}

}  // namespace cli
