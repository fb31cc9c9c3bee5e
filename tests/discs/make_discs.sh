#!/usr/bin/env bash
# Builds the sample DVD-Video discs the tests run against.
#
#   make_discs.sh OUTROOT [PROFILE...]     (all profiles when none is named)
#
# Each profile lands in OUTROOT/<profile>/ with VIDEO_TS/, sources/ (the
# program streams the titles were authored from, the oracle for extracted
# streams), manifest.json (see make_manifest.py for how it is derived) and
# disc.iso, an image of the disc (pal169 also has lower.iso).
# A profile whose .stamp matches the hash of these scripts and of the
# authoring tools' versions is left alone. Every build happens in a hidden
# temporary folder beside the result and is moved into place only once it
# has been verified, so a killed run never leaves a half disc with a stamp.
# MAKE_DISCS_KEEP_TMP=1 keeps a failed build's folder for a look inside.
set -euo pipefail

readonly ALL_PROFILES=(pal169 ntsc43 split3 lpcm96 multi5 shortchap tonepal tonentsc cells longntsc)
SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly SCRIPT_DIR

die() {
    echo "make_discs: $*" >&2
    exit 1
}

usage() {
    echo "usage: make_discs.sh OUTROOT [PROFILE...]   profiles: ${ALL_PROFILES[*]}" >&2
    exit 2
}

# ---------------------------------------------------------------------------
# Bit-exact flags keep the encoders from writing version strings, and a fixed
# slice-thread count keeps the MPEG-2 encoder's output independent of the
# machine's core count.
readonly FFMPEG_COMMON=(-hide_banner -nostdin -loglevel error -y -fflags +bitexact)
readonly FFMPEG_EXACT=(-flags:v +bitexact -flags:a +bitexact -threads:v 4)

# encode_source OUT STANDARD ASPECT SECONDS LOOK VIDEO_RATE AUDIO...
#   STANDARD: pal | ntsc; ASPECT: 4:3 | 16:9; LOOK: a video filter (null,
#   negate, hflip...) that tells titles apart; the moving test pattern under it
#   keeps the encoder at its full rate where a still picture would not
#   AUDIO: CODEC:CHANNELS:RATE:TONE_HZ with CODEC one of ac3 mp2 dts lpcm16
#   lpcm24. Streams are muxed in the order given; every stream gets its own
#   tone so that a mix-up between streams shows in the extracted audio.
encode_source() {
    local out=$1 standard=$2 aspect=$3 seconds=$4 look=$5 video_rate=$6
    shift 6
    local size rate
    case $standard in
    pal) size=720x576 rate=25 ;;
    ntsc) size=720x480 rate=30000/1001 ;;
    *) die "unknown TV standard $standard" ;;
    esac
    # SOURCE_SIZE: a smaller picture (352x288, 352x240), for long titles.
    size=${SOURCE_SIZE:-$size}
    local inputs=(-f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds,$look")
    local maps=(-map 0:v) codecs=()
    local index=0 spec codec channels sample_rate tone
    for spec in "$@"; do
        IFS=: read -r codec channels sample_rate tone <<<"$spec"
        inputs+=(-f lavfi -i "sine=frequency=$tone:sample_rate=$sample_rate:duration=$seconds")
        maps+=(-map "$((index + 1)):a")
        local stream=":a:$index"
        codecs+=("-ac$stream" "$channels" "-ar$stream" "$sample_rate")
        case $codec in
        ac3) codecs+=("-c$stream" ac3 "-b$stream" 448k) ;;
        mp2) codecs+=("-c$stream" mp2 "-b$stream" 224k) ;;
        dts) codecs+=("-c$stream" dca "-b$stream" 768k) ;;
        lpcm16) codecs+=("-c$stream" pcm_dvd "-sample_fmt$stream" s16) ;;
        lpcm24) codecs+=("-c$stream" pcm_dvd "-sample_fmt$stream" s32) ;;
        *) die "unknown audio codec $codec" ;;
        esac
        index=$((index + 1))
    done
    # A constant video rate, so that a 7 s chapter spans well over 2048
    # sectors even where the pattern would compress to far less.
    ffmpeg "${FFMPEG_COMMON[@]}" "${inputs[@]}" "${maps[@]}" \
        -target "$standard-dvd" -s "$size" -aspect "$aspect" \
        -b:v "$video_rate" -minrate "$video_rate" -maxrate "$video_rate" -bufsize 1835008 \
        "${codecs[@]}" -strict -2 "${FFMPEG_EXACT[@]}" -f dvd "$out"
}

# Tone sources: every chapter its own tone, each chapter point on a closed
# GOP's start, so that the chapter points can be found again in the decoded
# audio. Two muxers, for their different audio leads: ffmpeg's DVD muxer
# and mplex (-f 8) on elementary streams.
#
# tone_expression CHAPTER_SECONDS TONE/TONE/...: a sine whose frequency
# changes at every chapter point.
tone_expression() {
    local length=$1 expr="" close="" n=0 tone list
    IFS=/ read -ra list <<<"$2"
    for tone in "${list[@]:0:${#list[@]}-1}"; do
        n=$((n + 1))
        expr+="if(lt(t\,$(awk "BEGIN{print $length*$n}"))\,$tone\,"
        close+=")"
    done
    echo "0.5*sin(2*PI*t*${expr}${list[-1]}${close})"
}

# encode_tone_source OUT STANDARD SECONDS CHAPTER_SECONDS MUXER VIDEO_RATE AUDIO...
#   MUXER: ffmpeg | mplex; AUDIO: CODEC:CHANNELS:TONE/TONE/... at 48 kHz,
#   CODEC as for encode_source (mplex: ac3 and mp2 only).
encode_tone_source() {
    local out=$1 standard=$2 seconds=$3 length=$4 muxer=$5 video_rate=$6
    shift 6
    local size rate gop
    case $standard in
    pal) size=720x576 rate=25 gop=15 ;;
    ntsc) size=720x480 rate=30000/1001 gop=18 ;;
    *) die "unknown TV standard $standard" ;;
    esac
    local video=(-f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$seconds")
    local gops=(-g "$gop" -flags +cgop -sc_threshold 1000000000)
    local rates=(-b:v "$video_rate" -minrate "$video_rate" -maxrate "$video_rate" -bufsize 1835008)
    local spec codec channels tones codecs=() inputs=() maps=(-map 0:v) index=0 elementary=()
    for spec in "$@"; do
        IFS=: read -r codec channels tones <<<"$spec"
        local sine=(-f lavfi -i "aevalsrc=exprs=$(tone_expression "$length" "$tones"):s=48000:d=$seconds")
        local stream=":a:$index" one=()
        case $codec in
        ac3) one=(c ac3 b 448k) ;;
        mp2) one=(c mp2 b 224k) ;;
        dts) one=(c dca b 768k) ;;
        lpcm16) one=(c pcm_dvd sample_fmt s16) ;;
        lpcm24) one=(c pcm_dvd sample_fmt s32) ;;
        *) die "unknown audio codec $codec" ;;
        esac
        if [[ $muxer == mplex ]]; then
            [[ $codec == ac3 || $codec == mp2 ]] || die "mplex sources carry ac3 and mp2 only"
            ffmpeg "${FFMPEG_COMMON[@]}" "${sine[@]}" -ac "$channels" "-${one[0]}" "${one[1]}" "-${one[2]}" "${one[3]}" \
                -flags:a +bitexact -f "$codec" "$out.$index.$codec"
            elementary+=("$out.$index.$codec")
        else
            inputs+=("${sine[@]}")
            maps+=(-map "$((index + 1)):a")
            codecs+=("-ac$stream" "$channels" "-ar$stream" 48000 "-${one[0]}$stream" "${one[1]}" "-${one[2]}$stream" "${one[3]}")
        fi
        index=$((index + 1))
    done
    if [[ $muxer == mplex ]]; then
        ffmpeg "${FFMPEG_COMMON[@]}" "${video[@]}" -target "$standard-dvd" -aspect 4:3 "${rates[@]}" "${gops[@]}" \
            "${FFMPEG_EXACT[@]}" -an -f mpeg2video "$out.m2v"
        mplex -v 0 -f 8 -o "$out" "$out.m2v" "${elementary[@]}" >"$out.mplex.log" 2>&1 ||
            { tail -n 20 "$out.mplex.log" >&2; die "mplex failed on $out"; }
        rm -f "$out.m2v" "${elementary[@]}" "$out.mplex.log"
    else
        ffmpeg "${FFMPEG_COMMON[@]}" "${video[@]}" "${inputs[@]}" "${maps[@]}" \
            -target "$standard-dvd" -aspect 4:3 "${rates[@]}" "${gops[@]}" \
            "${codecs[@]}" -strict -2 "${FFMPEG_EXACT[@]}" -f dvd "$out"
    fi
}

# A 4-colour subtitle picture with a transparent background, as spumux wants.
make_subtitle_png() {
    local out=$1 size=$2
    ffmpeg "${FFMPEG_COMMON[@]}" -f lavfi \
        -i "color=c=black@0.0:s=$size,format=rgba,drawbox=x=160:y=380:w=400:h=50:color=white@1.0:t=fill,drawbox=x=175:y=395:w=370:h=20:color=red@1.0:t=fill" \
        -frames:v 1 -flags:v +bitexact -fflags +bitexact "$out"
}

# add_subtitles IN OUT STANDARD PNG START-END...  (times in seconds)
add_subtitles() {
    local in=$1 out=$2 standard=$3 png=$4
    shift 4
    local xml=$out.spumux.xml span
    {
        echo '<subpictures><stream>'
        for span in "$@"; do
            printf '<spu start="%s" end="%s" image="%s"/>\n' "${span%-*}" "${span#*-}" "$png"
        done
        echo '</stream></subpictures>'
    } >"$xml"
    VIDEO_FORMAT=${standard^^} spumux -s 0 "$xml" <"$in" >"$out" 2>"$out.spumux.log" ||
        { tail -n 20 "$out.spumux.log" >&2; die "spumux failed on $in"; }
    rm -f "$xml" "$out.spumux.log"
}

# spawn runs a command in the background; wait_spawned fails if any did.
spawn() {
    "$@" &
    SPAWNED+=($!)
}

wait_spawned() {
    local pid failed=0
    for pid in "${SPAWNED[@]}"; do
        wait "$pid" || failed=1
    done
    SPAWNED=()
    [[ $failed == 0 ]] || die "an encode failed"
}

# ---------------------------------------------------------------------------
# Authoring. A profile writes sources/*.mpg, dvdauthor.xml and plan.json (what
# each title was authored from, keyed by title set and title number in it),
# then author_disc runs dvdauthor on it.

xml_open() { printf '<dvdauthor dest="%s">\n  <vmgm/>\n' "$1" >"$XML"; }
xml_close() { echo '</dvdauthor>' >>"$XML"; }

# xml_titleset STANDARD ASPECT "AUDIO_LANGS" "SUBTITLE_LANGS"
# Languages are given per IFO slot: dvdauthor assigns <audio> elements to its
# own slot order, which make_manifest.py reads back from the IFO.
xml_titleset() {
    local standard=$1 aspect=$2 audio_langs=$3 subtitle_langs=$4 lang
    TITLESET=$((TITLESET + 1))
    TITLE_IN_SET=0
    {
        echo '  <titleset>'
        echo '    <titles>'
        printf '      <video format="%s" aspect="%s"/>\n' "$standard" "$aspect"
        for lang in $audio_langs; do printf '      <audio lang="%s"/>\n' "$lang"; done
        for lang in $subtitle_langs; do printf '      <subpicture lang="%s"/>\n' "$lang"; done
    } >>"$XML"
}

# xml_title SOURCE CHAPTERS_SECONDS MEANT_TO_BE_DISCARDED AUDIO...
#   AUDIO: the specs the source was encoded with, for the tones it carries.
xml_title() {
    local source=$1 chapters=$2 discard=$3 chapter times=() spec tones=()
    shift 3
    # A tone title's streams change tone at every chapter: a list each.
    for spec in "$@"; do
        spec=${spec##*:}
        [[ $spec == */* ]] && spec="[${spec//\//,}]"
        tones+=("$spec")
    done
    TITLE_IN_SET=$((TITLE_IN_SET + 1))
    for chapter in ${chapters//,/ }; do times+=("0:$chapter"); done
    local joined
    joined=$(
        IFS=,
        echo "${times[*]}"
    )
    printf '      <pgc><vob file="%s" chapters="%s"/></pgc>\n' "sources/$source" "$joined" >>"$XML"
    printf '%s{"title_set":%d,"vts_ttn":%d,"source":"sources/%s","chapters_authored":[%s],"discard":%s,"short_chapters":%s,"plays":[%s],"tones_hz":[%s]}' \
        "$([[ -s $PLAN ]] && echo ,)" "$TITLESET" "$TITLE_IN_SET" "$source" "$chapters" "$discard" "${SHORT_CHAPTERS:-false}" "${PLAYS:-}" \
        "$(IFS=,; echo "${tones[*]}")" >>"$PLAN"
}

xml_titleset_close() { printf '    </titles>\n  </titleset>\n' >>"$XML"; }

author_disc() {
    local dir=$1 standard=$2
    (cd "$dir" && VIDEO_FORMAT=${standard^^} dvdauthor -x dvdauthor.xml >dvdauthor.log 2>&1) ||
        { grep -E '^ERR' "$dir/dvdauthor.log" >&2 || tail -n 20 "$dir/dvdauthor.log" >&2; die "dvdauthor failed in $dir"; }
    rm -f "$dir/dvdauthor.xml" "$dir/dvdauthor.log"
}

# begin_plan DIR: the XML and plan files that xml_* append to.
begin_plan() {
    XML=$1/dvdauthor.xml PLAN=$1/plan.titles TITLESET=0 TITLE_IN_SET=0
    : >"$PLAN"
    mkdir -p "$1/sources"
}

finish_plan() {
    printf '{"titles":[%s]}\n' "$(cat "$PLAN")" >"$1/plan.json"
    rm -f "$PLAN"
}

# ---------------------------------------------------------------------------
# Profiles. Chapters are put on GOP starts (0.6 s in PAL, 0.6006 s in NTSC) so
# that the authored times and the IFO's agree as closely as the format allows.

build_pal169() {
    local dir=$1
    local title1=(ac3:6:48000:440 lpcm16:2:48000:554 mp2:2:48000:659 dts:6:48000:784)
    local title2=(ac3:6:48000:523 lpcm16:2:48000:622 mp2:2:48000:698 dts:6:48000:880)
    begin_plan "$dir"
    spawn encode_source "$dir/sources/title1.mpg" pal 16:9 21.6 null 5M "${title1[@]}"
    spawn encode_source "$dir/sources/title2.mpg" pal 16:9 21.6 negate 5M "${title2[@]}"
    wait_spawned
    xml_open .
    xml_titleset pal 16:9 "en de fr ja" ""
    xml_title title1.mpg 0,7.2,14.4 false "${title1[@]}"
    xml_title title2.mpg 0,7.2,14.4 false "${title2[@]}"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" pal
}

# Title 2 plays 6 s: a title the library must discard, between two it keeps.
build_ntsc43() {
    local dir=$1
    local feature=(ac3:2:48000:440) short=(ac3:2:48000:330)
    local music=(mp2:2:48000:523 lpcm24:2:48000:659 mp2:2:48000:784)
    begin_plan "$dir"
    make_subtitle_png "$dir/subtitle.png" 720x480
    spawn encode_source "$dir/sources/feature.nosub.mpg" ntsc 4:3 24 null 5M "${feature[@]}"
    spawn encode_source "$dir/sources/short.mpg" ntsc 4:3 6 hflip 5M "${short[@]}"
    spawn encode_source "$dir/sources/music.mpg" ntsc 4:3 24 negate 5M "${music[@]}"
    wait_spawned
    add_subtitles "$dir/sources/feature.nosub.mpg" "$dir/sources/feature.mpg" ntsc "$dir/subtitle.png" \
        1-5 9-13 17-21
    rm -f "$dir/sources/feature.nosub.mpg" "$dir/subtitle.png"
    xml_open .
    xml_titleset ntsc 4:3 "en" "de"
    xml_title feature.mpg 0,8.4084,16.8168 false "${feature[@]}"
    xml_title short.mpg 0 true "${short[@]}"
    xml_titleset_close
    xml_titleset ntsc 4:3 "en fr es" ""
    xml_title music.mpg 0,8.4084,16.8168 false "${music[@]}"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" ntsc
}

build_lpcm96() {
    local dir=$1
    local title1=(lpcm24:2:96000:440 ac3:2:48000:660)
    begin_plan "$dir"
    encode_source "$dir/sources/title1.mpg" pal 4:3 12 vflip 3M "${title1[@]}"
    xml_open .
    xml_titleset pal 4:3 "en de" ""
    xml_title title1.mpg 0,6 false "${title1[@]}"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" pal
}

# Five audio streams in the longer second title, so that the main title is
# not title 1 and one run can rip many streams.
build_multi5() {
    local dir=$1
    local short=(ac3:2:48000:392)
    local five=(ac3:2:48000:440 mp2:2:48000:494 mp2:2:48000:587 lpcm16:2:48000:659 dts:6:48000:740)
    begin_plan "$dir"
    spawn encode_source "$dir/sources/short.mpg" pal 4:3 11.4 null 4M "${short[@]}"
    spawn encode_source "$dir/sources/five.mpg" pal 4:3 13.8 negate 6M "${five[@]}"
    wait_spawned
    xml_open .
    xml_titleset pal 4:3 "en" ""
    xml_title short.mpg 0 false "${short[@]}"
    xml_titleset_close
    xml_titleset pal 4:3 "en de fr es ja" ""
    xml_title five.mpg 0,7.2 false "${five[@]}"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" pal
}

# Chapters too short for the scan to keep: the 2.4 s one after the first and
# the last two (1.8 s each), so the kept chapters leave out audio inside and
# at the end of the title. The video rate keeps those under 2048 sectors.
build_shortchap() {
    local dir=$1
    local title1=(ac3:2:48000:392 mp2:2:48000:494 lpcm16:2:48000:587 dts:6:48000:698)
    begin_plan "$dir"
    encode_source "$dir/sources/title1.mpg" pal 4:3 24 null 2M "${title1[@]}"
    xml_open .
    xml_titleset pal 4:3 "en de fr ja" ""
    SHORT_CHAPTERS=true xml_title title1.mpg 0,9,11.4,20.4,22.2 false "${title1[@]}"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" pal
}

# Tone titles, PAL: chapters of 4.8 s (8 GOPs). Title 1 muxed by ffmpeg with
# all four codecs; title 2 by mplex; title 3 two files muxed apart, one
# chapter each, so that its time stamps start again at the cell boundary.
# Each in its own title set, as their streams differ. The restart title's
# source is the two files end to end.
build_tonepal() {
    local dir=$1
    local four=(ac3:2:440/554/659 mp2:2:494/587/698 lpcm16:2:523/622/740 dts:6:392/466/554)
    local two=(ac3:2:440/554/659 mp2:2:494/587/698)
    begin_plan "$dir"
    spawn encode_tone_source "$dir/sources/ffmpeg.mpg" pal 14.4 4.8 ffmpeg 6M "${four[@]}"
    spawn encode_tone_source "$dir/sources/mplex.mpg" pal 14.4 4.8 mplex 8M "${two[@]}"
    spawn encode_tone_source "$dir/sources/first.mpg" pal 6 6 ffmpeg 8M ac3:2:440 mp2:2:494
    spawn encode_tone_source "$dir/sources/second.mpg" pal 6 6 ffmpeg 8M ac3:2:554 mp2:2:587
    wait_spawned
    cat "$dir/sources/first.mpg" "$dir/sources/second.mpg" >"$dir/sources/restart.mpg"
    xml_open .
    xml_titleset pal 4:3 "en de fr ja" ""
    xml_title ffmpeg.mpg 0,4.8,9.6 false "${four[@]}"
    xml_titleset_close
    xml_titleset pal 4:3 "en de" ""
    xml_title mplex.mpg 0,4.8,9.6 false "${two[@]}"
    xml_titleset_close
    xml_titleset pal 4:3 "en de" ""
    xml_title restart.mpg 0,6 false ac3:2:440/554 mp2:2:494/587
    sed -i 's|<vob file="sources/restart.mpg" chapters="0:0,0:6"/>|<vob file="sources/first.mpg" chapters="0"/><vob file="sources/second.mpg" chapters="0"/>|' "$XML"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" pal
    rm -f "$dir/sources/first.mpg" "$dir/sources/second.mpg"
}

# Tone titles, NTSC: chapters of 4.8048 s (8 GOPs of 18 frames), one title
# muxed by ffmpeg, one by mplex.
build_tonentsc() {
    local dir=$1
    local three=(ac3:2:440/554/659 lpcm24:2:523/622/740 mp2:2:494/587/698)
    local two=(ac3:2:440/554/659 mp2:2:494/587/698)
    begin_plan "$dir"
    spawn encode_tone_source "$dir/sources/ffmpeg.mpg" ntsc 14.4144 4.8048 ffmpeg 6M "${three[@]}"
    spawn encode_tone_source "$dir/sources/mplex.mpg" ntsc 18.018 6.006 mplex 8M "${two[@]}"
    wait_spawned
    xml_open .
    xml_titleset ntsc 4:3 "en fr de" ""
    xml_title ffmpeg.mpg 0,4.8048,9.6096 false "${three[@]}"
    xml_titleset_close
    xml_titleset ntsc 4:3 "en de" ""
    xml_title mplex.mpg 0,6.006,12.012 false "${two[@]}"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" ntsc
}

# The pal169 disc with its title VOB cut into three parts mid-chapter: the
# IFOs address the title set as one run of sectors, so they stay as they are.
build_split3() {
    local dir=$1 base=$OUTROOT/pal169
    mkdir -p "$dir/VIDEO_TS" "$dir/sources"
    # The sources are read-only oracles, so hard links do instead of copies.
    cp -l "$base"/sources/*.mpg "$dir/sources/" 2>/dev/null || cp "$base"/sources/*.mpg "$dir/sources/"
    cp "$base"/VIDEO_TS/*.IFO "$base"/VIDEO_TS/*.BUP "$dir/VIDEO_TS/"
    # Cut in the middle of title 1's second chapter and of title 2's first.
    local cuts
    cuts=$(python3 -c '
import json, sys
titles = json.load(open(sys.argv[1]))["titles"]
def middle(chapter):
    return (chapter["first_sector"] + chapter["last_sector"] + 1) // 2
print(middle(titles[0]["chapters"][1]), middle(titles[1]["chapters"][0]))
' "$base/manifest.json")
    local first second vob=$base/VIDEO_TS/VTS_01_1.VOB
    read -r first second <<<"$cuts"
    dd if="$vob" of="$dir/VIDEO_TS/VTS_01_1.VOB" bs=2048 count="$first" status=none
    dd if="$vob" of="$dir/VIDEO_TS/VTS_01_2.VOB" bs=2048 skip="$first" count="$((second - first))" status=none
    dd if="$vob" of="$dir/VIDEO_TS/VTS_01_3.VOB" bs=2048 skip="$second" status=none
    python3 -c '
import json, sys
plan = json.load(open(sys.argv[1]))
plan["titles"] = [{k: t[k] for k in ("title_set", "vts_ttn", "source", "chapters_authored", "discard")}
                  | {"tones_hz": [a["tone_hz"] for a in sorted(t["audio"], key=lambda a: int(a["source_stream"].split(":")[-1]))]}
                  for t in plan["titles"]]
plan["vob_cuts"] = {"title_set": 1, "cut_sectors": [int(sys.argv[2]), int(sys.argv[3])]}
json.dump(plan, open(sys.argv[4], "w"))
' "$base/manifest.json" "$first" "$second" "$dir/plan.json"
}

# Titles whose cells do not play in sector order, from pal169's sources:
# dvdauthor stores a source named again once, so T1 plays title1.mpg's
# sectors twice and T2 plays title2.mpg's (stored after title1.mpg) before
# title1.mpg's. One chapter per play. The plan's "plays" lists the sources
# in playing order: a title's streams are those sources' streams end to end.
build_cells() {
    local dir=$1 base=$OUTROOT/pal169
    local title1=(ac3:6:48000:440 lpcm16:2:48000:554 mp2:2:48000:659 dts:6:48000:784)
    begin_plan "$dir"
    cp -l "$base"/sources/*.mpg "$dir/sources/" 2>/dev/null || cp "$base"/sources/*.mpg "$dir/sources/"
    xml_open .
    xml_titleset pal 16:9 "en de fr ja" ""
    PLAYS='"sources/title1.mpg","sources/title1.mpg"' xml_title title1.mpg 0 false "${title1[@]}"
    sed -i 's|<vob file="sources/title1.mpg" chapters="0:0"/>|&<vob file="sources/title1.mpg" chapters="0:0"/>|' "$XML"
    PLAYS='"sources/title2.mpg","sources/title1.mpg"' xml_title title2.mpg 0 false "${title1[@]}"
    sed -i 's|<vob file="sources/title2.mpg" chapters="0:0"/>|&<vob file="sources/title1.mpg" chapters="0:0"/>|' "$XML"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" pal
}

# NTSC chapters long enough (50 s) that the IFO's seconds, 1.001 real ones,
# fall out of step with the navigation packs by more than a picture, at a
# small picture size to keep the encode short. AC-3 first, LPCM second.
build_longntsc() {
    local dir=$1
    local title1=(ac3:2:48000:440 lpcm16:2:48000:554)
    begin_plan "$dir"
    SOURCE_SIZE=352x240 encode_source "$dir/sources/title1.mpg" ntsc 4:3 100 null 1500k "${title1[@]}"
    xml_open .
    xml_titleset ntsc 4:3 "en fr" ""
    xml_title title1.mpg 0,50 false "${title1[@]}"
    xml_titleset_close
    xml_close
    finish_plan "$dir"
    author_disc "$dir" ntsc
}

# ---------------------------------------------------------------------------
# Images. disc.iso is the disc folder as genisoimage -dvd-video lays out a
# DVD-Video image (UDF and ISO 9660, title VOBs contiguous); pal169 also gets
# lower.iso, a UDF image whose folder and file names are all lower case.
# Both are made from hard links to the VIDEO_TS files, so that nothing else
# of the profile folder goes into them.

make_image() {
    local out=$1 stage=$2
    shift 2
    genisoimage -quiet "$@" -V KESTRIN -o "$out" "$stage" 2>"$out.log" ||
        { tail -n 20 "$out.log" >&2; die "genisoimage failed for $out"; }
    rm -f "$out.log"
}

make_images() {
    local dir=$1 name=$2 stage=$1/.image file
    rm -rf "$stage"
    mkdir -p "$stage/VIDEO_TS"
    cp -l "$dir"/VIDEO_TS/* "$stage/VIDEO_TS/" 2>/dev/null || cp "$dir"/VIDEO_TS/* "$stage/VIDEO_TS/"
    make_image "$dir/disc.iso" "$stage" -dvd-video
    if [[ $name == pal169 ]]; then
        mv "$stage/VIDEO_TS" "$stage/video_ts"
        for file in "$stage"/video_ts/*; do
            mv "$file" "$stage/video_ts/$(basename "$file" | tr '[:upper:]' '[:lower:]')"
        done
        make_image "$dir/lower.iso" "$stage" -udf -iso-level 2
    fi
    rm -rf "$stage"
}

# ---------------------------------------------------------------------------

build_hash() {
    {
        cat "$SCRIPT_DIR/make_discs.sh" "$SCRIPT_DIR/make_manifest.py" "$SCRIPT_DIR/disc_layout.c"
        ffmpeg -hide_banner -version | head -n 1
        dvdauthor 2>&1 | head -n 1 || true
        genisoimage -version 2>&1 | head -n 1 || true
        mplex 2>&1 | grep -m 1 -i version || true
    } | sha256sum | cut -d' ' -f1
}

is_up_to_date() {
    [[ -f $OUTROOT/$1/.stamp && $(cat "$OUTROOT/$1/.stamp") == "$HASH" ]]
}

# build_profile NAME: under a per-profile lock, so concurrent runs on the same
# OUTROOT wait for each other instead of racing.
build_profile() {
    local name=$1
    [[ $name == split3 || $name == cells ]] && build_profile pal169
    local lock_fd
    exec {lock_fd}>"$OUTROOT/.$name.lock"
    flock "$lock_fd"
    if is_up_to_date "$name"; then
        exec {lock_fd}>&-
        return 0
    fi
    rm -rf "$OUTROOT/.$name".tmp.* "$OUTROOT/.$name".old.*
    local tmp started=$SECONDS
    tmp=$(mktemp -d "$OUTROOT/.$name.tmp.XXXXXX")
    chmod 755 "$tmp"
    TMP_DIRS+=("$tmp")
    if [[ ! -x $LAYOUT_TOOL ]]; then
        cc -O2 -o "$LAYOUT_TOOL" "$SCRIPT_DIR/disc_layout.c" -ldvdread ||
            die "cannot build disc_layout.c (needs gcc and libdvdread-dev)"
    fi
    "build_$name" "$tmp"
    make_images "$tmp" "$name"
    python3 "$SCRIPT_DIR/make_manifest.py" --layout-tool "$LAYOUT_TOOL" --disc "$tmp" --name "$name" \
        --plan "$tmp/plan.json" >"$tmp/.summary" || die "verifying $name failed"
    rm -f "$tmp/plan.json"
    echo "$HASH" >"$tmp/.stamp"
    BUILT[$name]="built in $((SECONDS - started)) s"
    local old=
    if [[ -e $OUTROOT/$name ]]; then
        old=$(mktemp -d "$OUTROOT/.$name.old.XXXXXX")
        mv "$OUTROOT/$name" "$old/"
    fi
    mv "$tmp" "$OUTROOT/$name"
    [[ -n $old ]] && rm -rf "$old"
    exec {lock_fd}>&-
}

main() {
    [[ $# -ge 1 ]] || usage
    local tool missing=()
    for tool in ffmpeg ffprobe dvdauthor spumux lsdvd genisoimage mplex python3 cc flock; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [[ ${#missing[@]} == 0 ]] || die "missing tools: ${missing[*]} (Debian: apt-get install ffmpeg dvdauthor lsdvd genisoimage mjpegtools python3 gcc libdvdread-dev util-linux)"

    OUTROOT=$1
    shift
    local profiles=("$@") profile known
    [[ ${#profiles[@]} -gt 0 ]] || profiles=("${ALL_PROFILES[@]}")
    for profile in "${profiles[@]}"; do
        known=0
        for p in "${ALL_PROFILES[@]}"; do [[ $p == "$profile" ]] && known=1; done
        [[ $known == 1 ]] || { echo "make_discs: unknown profile $profile" >&2; usage; }
    done
    mkdir -p "$OUTROOT"
    OUTROOT=$(cd "$OUTROOT" && pwd)
    HASH=$(build_hash)

    TMP_DIRS=() SPAWNED=()
    local tool_dir
    tool_dir=$(mktemp -d)
    TMP_DIRS+=("$tool_dir")
    [[ -n ${MAKE_DISCS_KEEP_TMP:-} ]] || trap 'rm -rf "${TMP_DIRS[@]}"' EXIT
    trap '[[ ${#SPAWNED[@]} == 0 ]] || kill "${SPAWNED[@]}" 2>/dev/null; exit 143' INT TERM
    LAYOUT_TOOL=$tool_dir/disc_layout

    declare -gA BUILT=()
    for profile in "${profiles[@]}"; do
        build_profile "$profile"
    done
    for profile in "${profiles[@]}"; do
        echo "$(cat "$OUTROOT/$profile/.summary") [${BUILT[$profile]:-up to date}]"
    done
}

main "$@"
