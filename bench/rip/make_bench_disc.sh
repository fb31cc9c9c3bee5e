#!/usr/bin/env bash
# Authors the end-to-end bench's disc once: one PAL title of about 45 minutes
# (3 GB, four VOB parts) with five audio streams, chapters every five
# minutes. Nothing is encoded at length: a 20-second program stream is made
# once and looped with a stream copy, then dvdauthor lays out the disc.
#
#   make_bench_disc.sh OUTDIR [GB]
#
# OUTDIR/VIDEO_TS is the disc; OUTDIR/.stamp marks a finished build, and a
# finished disc is left alone. Audio streams, in order: AC-3 5.1 448k,
# AC-3 2.0 192k, LPCM 16-bit stereo, MPEG audio 224k, DTS 5.1 768k.
set -euo pipefail

out=$(realpath -m "${1:?usage: make_bench_disc.sh OUTDIR [GB]}")
gb=${2:-3.1}
tools="$(ffmpeg -version | head -n 1), $( (dvdauthor 2>&1 || true) | head -n 1)"
stamp="bench disc v1, $gb GB, $tools"
if [[ -f $out/.stamp && $(cat "$out/.stamp") == "$stamp" ]]; then
    exit 0
fi

readonly SECONDS_PER_LOOP=20
readonly CHAPTER_SECONDS=300
# The source's rate with all streams and the pack overhead, in bytes per
# second; it sets how many loops make the size asked for.
readonly BYTES_PER_SECOND=1040000

rm -rf "$out"
mkdir -p "$out.tmp"
trap 'rm -rf "$out.tmp"' EXIT
cd "$out.tmp"

common=(-hide_banner -nostdin -loglevel error -y)
ffmpeg "${common[@]}" \
    -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$SECONDS_PER_LOOP" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_PER_LOOP" \
    -f lavfi -i "sine=frequency=554:sample_rate=48000:duration=$SECONDS_PER_LOOP" \
    -f lavfi -i "sine=frequency=659:sample_rate=48000:duration=$SECONDS_PER_LOOP" \
    -f lavfi -i "sine=frequency=784:sample_rate=48000:duration=$SECONDS_PER_LOOP" \
    -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=$SECONDS_PER_LOOP" \
    -map 0:v -map 1:a -map 2:a -map 3:a -map 4:a -map 5:a \
    -target pal-dvd -aspect 16:9 -b:v 5M -minrate 5M -maxrate 5M -bufsize 1835008 \
    -c:a:0 ac3 -ac:a:0 6 -b:a:0 448k \
    -c:a:1 ac3 -ac:a:1 2 -b:a:1 192k \
    -c:a:2 pcm_dvd -ac:a:2 2 -sample_fmt:a:2 s16 \
    -c:a:3 mp2 -ac:a:3 2 -b:a:3 224k \
    -c:a:4 dca -ac:a:4 6 -b:a:4 768k -strict -2 \
    -f dvd loop.mpg

loops=$(python3 -c "import math; print(math.ceil($gb * 1e9 / ($BYTES_PER_SECOND * $SECONDS_PER_LOOP)))")
# The muxer warns of buffer underflows at every loop's seam; only a failure
# is shown.
ffmpeg "${common[@]}" -stream_loop $((loops - 1)) -i loop.mpg -map 0:v -map 0:a -c copy -muxrate 10080k \
    -f dvd long.mpg 2>loop.log || { tail -n 20 loop.log >&2; exit 1; }
rm loop.log
rm loop.mpg

total=$((loops * SECONDS_PER_LOOP))
chapters=0
for ((t = CHAPTER_SECONDS; t < total; t += CHAPTER_SECONDS)); do
    chapters+=",$((t / 60)):$(printf %02d $((t % 60)))"
done
cat >dvdauthor.xml <<EOF
<dvdauthor dest="disc">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="16:9"/>
      <audio lang="en"/><audio lang="de"/><audio lang="fr"/><audio lang="es"/><audio lang="ja"/>
      <pgc><vob file="long.mpg" chapters="$chapters"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=PAL dvdauthor -x dvdauthor.xml >dvdauthor.log 2>&1 || { tail -n 20 dvdauthor.log >&2; exit 1; }
rm long.mpg
mv disc "$out"
echo "$stamp" >"$out/.stamp"
