#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as another project
# would: the layout (the libraries in Debian's multiarch folder), the run
# paths and where the converter is loaded from, pkg-config,
# find_package(Kestrin), the examples on a sample disc; then makes the .deb,
# checks its fields and installs, runs and removes it in an empty dpkg root.
#
#   install_test.sh BUILD_DIR DISC_ROOT
set -euo pipefail
BUILD=$1 DISCS=$2
DISC=$DISCS/lpcm96
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "install_test: $*" >&2
    exit 1
}
export KESTRIN_REGISTRY=/nonexistent
# Debian's multiarch folder for libraries: lib/x86_64-linux-gnu on amd64.
MULTIARCH=$(cc -print-multiarch)
[[ -n $MULTIARCH ]] || fail "the compiler names no multiarch tuple"
LIBDIR=lib/$MULTIARCH

# Where the dynamic loader took the converter from when command ran, as a
# real path ("" when it never loaded it).
converter_loaded_from() {
    local line
    line=$( (cd / && env -u LD_LIBRARY_PATH LD_DEBUG=libs "$@" 2>&1 >/dev/null) |
        sed -n 's/.*calling init: \(.*libcorvane\.so\.0\)$/\1/p' | head -1)
    [[ -z $line ]] || realpath "$line"
}
# The real path of a pkg-config variable of a .pc file found on PKG_CONFIG_PATH.
pc_path() { realpath -m "$(pkg-config --variable="$2" "$1")"; }

PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

# Libraries with their version names in the multiarch folder, nothing else
# under lib/, and nothing that points into the build.
for lib in kestrin corvane; do
    [[ -f $PREFIX/$LIBDIR/lib$lib.so.0.1.0 && -L $PREFIX/$LIBDIR/lib$lib.so.0 && -L $PREFIX/$LIBDIR/lib$lib.so ]] ||
        fail "lib$lib.so versions missing from $LIBDIR"
    readelf -d "$PREFIX/$LIBDIR/lib$lib.so.0.1.0" | grep -q "Library soname: \[lib$lib.so.0\]" || fail "lib$lib has no SONAME"
    runpath=$(readelf -d "$PREFIX/$LIBDIR/lib$lib.so.0.1.0" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
    [[ $runpath == '$ORIGIN' ]] || fail "lib$lib's RUNPATH is $runpath"
done
[[ $(ls "$PREFIX/lib") == "$MULTIARCH" ]] || fail "lib/ holds more than $MULTIARCH: $(ls "$PREFIX/lib")"
for file in $LIBDIR/pkgconfig/kestrin.pc $LIBDIR/pkgconfig/corvane.pc $LIBDIR/cmake/Kestrin/KestrinConfig.cmake; do
    [[ -f $PREFIX/$file ]] || fail "$file not installed"
done
# The command finds the converter, which it loads by its soname, in the
# libraries' folder beside its own.
runpath=$(readelf -d "$PREFIX/bin/kestrin" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
[[ $runpath == "\$ORIGIN/../$LIBDIR" ]] || fail "kestrin's RUNPATH is $runpath"
for file in include/kestrin/kestrin.h include/corvane/corvane.h include/corvane/checksum.h share/man/man1/kestrin.1 \
    share/bash-completion/completions/kestrin share/zsh/vendor-completions/_kestrin share/doc/kestrin/LICENSE \
    share/doc/kestrin/copyright share/doc/kestrin/README.md; do
    [[ -f $PREFIX/$file ]] || fail "$file not installed"
done
bash -c "source /usr/share/bash-completion/bash_completion 2>/dev/null; source '$PREFIX/share/bash-completion/completions/kestrin'; complete -p kestrin" |
    grep -q _kestrin || fail "the bash completion registers nothing"
# The installed command runs from anywhere, on its own run path.
(cd / && env -u LD_LIBRARY_PATH "$PREFIX/bin/kestrin" info "$DISC" | grep -q "Title 1: usable") ||
    fail "the installed kestrin does not run"
# The converter, and FFmpeg with it, is loaded only when a conversion runs:
# neither the library nor the command names it, and `info` never maps it.
for binary in bin/kestrin $LIBDIR/libkestrin.so.0.1.0; do
    if readelf -d "$PREFIX/$binary" | grep -q 'NEEDED.*libcorvane'; then fail "$binary links the converter"; fi
done
if (cd / && env -u LD_LIBRARY_PATH LD_DEBUG=libs "$PREFIX/bin/kestrin" info "$DISC" 2>&1 >/dev/null) | grep -q libcorvane; then
    fail "kestrin info loaded the converter"
fi
(cd / && env -u LD_LIBRARY_PATH "$PREFIX/bin/kestrin" rip "$DISC" -o "$WORK/command.flac" >"$WORK/command.log" 2>&1) ||
    fail "the installed kestrin does not rip: $(cat "$WORK/command.log")"
[[ $(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$WORK/command.flac") == flac ]] ||
    fail "the installed kestrin wrote no FLAC"
loaded=$(converter_loaded_from "$PREFIX/bin/kestrin" rip "$DISC" -o "$WORK/loaded.flac")
[[ $loaded == "$(realpath "$PREFIX/$LIBDIR/libcorvane.so.0")" ]] ||
    fail "the installed kestrin loaded the converter from '${loaded}'"
# Without the converter a rip says so and leaves nothing; info still works.
# Where the system's loader finds an installed one (the package on this
# machine), a stand-in of that soname without the converter's functions
# takes its place, ahead of it on LD_LIBRARY_PATH.
mkdir -p "$WORK/bare/bin" "$WORK/stand-in" && cp "$PREFIX/bin/kestrin" "$WORK/bare/bin/"
bare_env=(env -u LD_LIBRARY_PATH)
if /sbin/ldconfig -p | grep -q 'libcorvane\.so\.0 '; then
    echo 'int no_converter_here;' | cc -shared -fPIC -x c - -Wl,-soname,libcorvane.so.0 -o "$WORK/stand-in/libcorvane.so.0"
    bare_env=(env LD_LIBRARY_PATH="$WORK/stand-in")
fi
if (cd / && "${bare_env[@]}" "$WORK/bare/bin/kestrin" rip "$DISC" -o "$WORK/bare/none.flac" >"$WORK/bare.log" 2>&1); then
    fail "a rip without the converter succeeded"
fi
grep -q "converter library could not be loaded" "$WORK/bare.log" || fail "a rip without the converter said: $(cat "$WORK/bare.log")"
[[ -z $(ls "$WORK/bare" | grep -v '^bin$') ]] || fail "a rip without the converter left files: $(ls "$WORK/bare")"
(cd / && "$WORK/bare/bin/kestrin" info "$DISC" | grep -q "Title 1: usable") || fail "kestrin info needs the converter"

# pkg-config, pointing at the multiarch folder, and the C example.
export PKG_CONFIG_PATH=$PREFIX/$LIBDIR/pkgconfig
for pc in kestrin corvane; do
    [[ $(pc_path $pc libdir) == "$(realpath "$PREFIX/$LIBDIR")" ]] || fail "$pc.pc's libdir is $(pc_path $pc libdir)"
    [[ $(pc_path $pc includedir) == "$(realpath "$PREFIX/include")" ]] || fail "$pc.pc's includedir is $(pc_path $pc includedir)"
done
cc -Wall -Werror -o "$WORK/pc_example" "$PREFIX/share/doc/kestrin/examples/c/rip_example.c" \
    $(pkg-config --cflags --libs kestrin) -Wl,-rpath,"$PREFIX/$LIBDIR"

# find_package(Kestrin), both targets.
cat >"$WORK/consumer.cmake" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(Kestrin REQUIRED)
foreach(target Kestrin::kestrin Kestrin::corvane)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "no ${target}")
  endif()
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  list(GET configs 0 config)
  get_target_property(location ${target} IMPORTED_LOCATION_${config})
  message(STATUS "${target} at ${location}")
endforeach()
CMAKE
mkdir -p "$WORK/consumer" && cp "$WORK/consumer.cmake" "$WORK/consumer/CMakeLists.txt"
# The package found in, and pointing at, the multiarch folder.
consumer() {
    cmake -S "$WORK/consumer" -B "$WORK/consumer-build-$1" -DCMAKE_PREFIX_PATH="$2" >"$WORK/consumer-$1.log" 2>&1 ||
        fail "find_package(Kestrin) under $2: $(cat "$WORK/consumer-$1.log")"
    for lib in kestrin corvane; do
        location=$(sed -n "s/^-- Kestrin::$lib at //p" "$WORK/consumer-$1.log")
        [[ $(realpath -m "$location") == "$(realpath "$2/$LIBDIR")/lib$lib.so.0.1.0" ]] ||
            fail "find_package(Kestrin) under $2 gives Kestrin::$lib at '$location'"
    done
}
consumer prefix "$PREFIX"
cmake -S "$PREFIX/share/doc/kestrin/examples" -B "$WORK/examples" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/examples" >/dev/null

# Open, scan, list, rip with progress: C and Python against the prefix.
check_example() {
    local name=$1 out=$2 log=$3
    grep -q "^title 1: 12" "$log" || fail "$name listed no title"
    grep -q "^  stream 2: ger" "$log" || fail "$name listed no streams"
    grep -q "^progress 100%" "$log" || fail "$name showed no progress"
    [[ $(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$out") == flac ]] || fail "$name wrote no FLAC"
}
export TMPDIR=$WORK
"$WORK/examples/rip_example" "$DISC" "$WORK/c.flac" >"$WORK/c.log" 2>&1 || fail "C example: $(cat "$WORK/c.log")"
check_example "the C example" "$WORK/c.flac" "$WORK/c.log"
"$WORK/pc_example" "$DISC" "$WORK/pc.flac" >"$WORK/pc.log" 2>&1 || fail "pkg-config example failed"
python3 "$PREFIX/share/doc/kestrin/examples/python/rip_example.py" "$DISC" "$WORK/py.flac" \
    "$PREFIX/$LIBDIR/libkestrin.so.0" >"$WORK/py.log" 2>&1 || fail "Python example: $(cat "$WORK/py.log")"
check_example "the Python example" "$WORK/py.flac" "$WORK/py.log"
# A destination relative to where it runs; a failed rip told in words, from
# the installed header's table.
(cd "$WORK" && python3 "$PREFIX/share/doc/kestrin/examples/python/rip_example.py" "$DISC" py-relative.flac \
    "$PREFIX/$LIBDIR/libkestrin.so.0" >"$WORK/py-relative.log" 2>&1) ||
    fail "Python example with a relative destination: $(cat "$WORK/py-relative.log")"
[[ -s $WORK/py-relative.flac ]] || fail "the Python example wrote no py-relative.flac"
if python3 "$PREFIX/share/doc/kestrin/examples/python/rip_example.py" "$DISC" /proc/none/py.flac \
    "$PREFIX/$LIBDIR/libkestrin.so.0" >"$WORK/py-failed.log" 2>&1; then
    fail "the Python example ripped into /proc/none"
fi
grep -Eq '^rip failed: 0x[0-9A-F]{8} \([a-z]' "$WORK/py-failed.log" ||
    fail "the Python example told a failure as: $(tail -1 "$WORK/py-failed.log")"
# The library, loaded by a host, finds the converter beside itself.
loaded=$(converter_loaded_from "$WORK/pc_example" "$DISC" "$WORK/pc-loaded.flac")
[[ $loaded == "$(realpath "$PREFIX/$LIBDIR/libcorvane.so.0")" ]] ||
    fail "libkestrin loaded the converter from '${loaded}'"

# The .deb: every dependency is a package this machine has, and it installs,
# runs and removes cleanly in a root of its own.
(cd "$BUILD" && cpack -G DEB -B "$WORK/deb" >"$WORK/cpack.log" 2>&1) || fail "cpack failed"
DEB=$(ls "$WORK"/deb/kestrin_*.deb)
[[ $(dpkg-deb -f "$DEB" Recommends) == bash-completion ]] ||
    fail "the .deb recommends '$(dpkg-deb -f "$DEB" Recommends)', not bash-completion"
# Its libraries, .pc files and CMake package in /usr/lib/MULTIARCH only.
contents=$(dpkg-deb -c "$DEB" | awk '{for (i = 6; i <= NF; i++) if ($i ~ /^\.\//) { print $i; break }}')
for file in libkestrin.so.0.1.0 libkestrin.so.0 libkestrin.so libcorvane.so.0.1.0 libcorvane.so.0 libcorvane.so \
    pkgconfig/kestrin.pc pkgconfig/corvane.pc cmake/Kestrin/KestrinConfig.cmake; do
    grep -qx "./usr/$LIBDIR/$file" <<<"$contents" || fail "the .deb has no /usr/$LIBDIR/$file"
done
if grep -qE '^\./usr/lib/[^/]+$' <<<"$contents"; then
    fail "the .deb has files in /usr/lib itself: $(grep -E '^\./usr/lib/[^/]+$' <<<"$contents")"
fi
depends=$(dpkg-deb -f "$DEB" Depends)
[[ -n $depends ]] || fail "the .deb names no dependencies"
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
    read -r package _ version <<<"${clause//[()]/ }"
    installed=$(dpkg-query -W -f '${Version}' "$package" 2>/dev/null) || fail "needs $package, which no Debian system here has"
    [[ -z $version ]] || dpkg --compare-versions "$installed" ge "$version" || fail "needs $package $version"
done
ROOT=$WORK/root
# The package's scripts refresh the loader cache; here a stand-in notes the
# calls, so that the machine's own cache is left alone.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\necho called >>"%s"\n' "$WORK/ldconfig.log" >"$WORK/bin/ldconfig"
chmod +x "$WORK/bin/ldconfig"
export PATH=$WORK/bin:$PATH
mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates"
touch "$ROOT/var/lib/dpkg/status"
DPKG=(dpkg --root="$ROOT" --force-depends --force-not-root --force-script-chrootless --log=/dev/null)
"${DPKG[@]}" -i "$DEB" >"$WORK/dpkg.log" 2>&1 || fail "dpkg -i failed"
(cd / && "$ROOT/usr/bin/kestrin" info "$DISC" | grep -q "Title 1: usable") || fail "the packaged kestrin does not run"
(cd / && "$ROOT/usr/bin/kestrin" rip "$DISC" -o "$WORK/packaged.flac" >"$WORK/packaged.log" 2>&1) ||
    fail "the packaged kestrin does not rip: $(cat "$WORK/packaged.log")"
loaded=$(converter_loaded_from "$ROOT/usr/bin/kestrin" rip "$DISC" -o "$WORK/packaged-loaded.flac")
[[ $loaded == "$(realpath "$ROOT/usr/$LIBDIR/libcorvane.so.0")" ]] ||
    fail "the packaged kestrin loaded the converter from '${loaded}'"
PKG_CONFIG_PATH=$ROOT/usr/$LIBDIR/pkgconfig
[[ $(pc_path kestrin libdir) == "$(realpath "$ROOT/usr/$LIBDIR")" ]] ||
    fail "the packaged kestrin.pc's libdir is $(pc_path kestrin libdir)"
consumer package "$ROOT/usr"
# The documentation: the README, every page of docs/, and the licence in
# Debian's machine-readable form.
SOURCE=$(dirname "$0")/../..
DOC=$ROOT/usr/share/doc/kestrin
cmp -s "$SOURCE/README.md" "$DOC/README.md" || fail "the package does not carry the README"
pages=0
for page in "$SOURCE"/docs/*.md; do
    cmp -s "$page" "$DOC/docs/${page##*/}" || fail "the package does not carry docs/${page##*/}"
    pages=$((pages + 1))
done
((pages > 0)) || fail "no docs/ pages in the source tree"
head -1 "$DOC/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'License: GPL-2.0-or-later' "$DOC/copyright" || fail "the copyright file names no licence"
"${DPKG[@]}" -r kestrin >>"$WORK/dpkg.log" 2>&1 || fail "dpkg -r failed"
[[ $(wc -l <"$WORK/ldconfig.log") == 2 ]] || fail "the loader cache was not refreshed on install and removal"
left=$(cd "$ROOT" && find . -path ./var -prune -o ! -type d -print)
[[ -z $left ]] || fail "left behind after removal: $left"
echo "install_test: ok"
