#!/usr/bin/env bash
# The Windows build: Kestrin.dll, Corvane.dll and kestrin.exe in
# build-windows/, cross-built for 32-bit Windows with mingw-w64.
#
#   scripts/windows.sh        install the tools, cross-build the
#                             dependencies (cached), build the project
#   scripts/windows.sh package
#                             the same, then the installer and the zips in
#                             build-windows/package/ (see package_project)
#   scripts/windows.sh test   the same as package, then the tests under Wine,
#                             the installer's round trip among them
#
# The dependencies are built from Debian's own source packages (apt-get
# source) into build-windows/deps/<key>/, where key covers the source
# package versions, the compiler and every configure flag below: a change to
# any of them builds them again, anything else reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT="${WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
JOBS="${JOBS:-6}"
MODE="${1:-build}"
TRIPLET=i686-w64-mingw32
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

log() { printf 'windows.sh: %s\n' "$*" >&2; }

# --- Tools ---------------------------------------------------------------------

install_tools() {
    local missing=0
    for tool in $TRIPLET-g++-posix $TRIPLET-dlltool nasm wine wineserver dpkg-source makensis; do
        command -v "$tool" >/dev/null || missing=1
    done
    dpkg -s wine32:i386 >/dev/null 2>&1 || missing=1
    if [ "$missing" = 1 ]; then
        log "installing mingw-w64, nasm, wine and nsis"
        $SUDO dpkg --add-architecture i386
        $SUDO apt-get update -qq
        $SUDO apt-get install -y -qq --no-install-recommends \
            g++-mingw-w64-i686 mingw-w64-tools nasm dpkg-dev wine wine32 nsis >/dev/null
    fi
}

# Debian's source packages come through the setup scripts' private apt
# configuration in build-deps/apt (the system's /etc stays as it is).
# shellcheck source=scripts/debian_sources.sh
. "$ROOT/scripts/debian_sources.sh"
APT_DIR="$ROOT/build-deps/apt"

# The page server of kestrin gui: cpp-httplib's full single header, which
# gui/CMakeLists.txt takes from build-deps/ (scripts/setup.sh fetches it
# there too; this build must also work without it).
fetch_httplib() {
    fetch_debian_source --apt "$APT_DIR" "$ROOT/build-deps" cpp-httplib ||
        { log "cannot fetch cpp-httplib's source package"; return 1; }
}

# --- Dependencies --------------------------------------------------------------

SOURCES="libdvdread libogg libvorbis opus lame ffmpeg"
# Raise when the build steps below change in a way the flags do not show.
DEPS_RECIPE=1
HOST_FLAGS="--host=$TRIPLET --disable-shared --enable-static --prefix=@PREFIX@"
CFLAGS_DEPS="-O2 -msse2 -mfpmath=sse"
DVDREAD_FLAGS="$HOST_FLAGS"
OGG_FLAGS="$HOST_FLAGS"
VORBIS_FLAGS="$HOST_FLAGS --disable-docs --disable-examples --disable-oggtest"
# With the stack protector and fortify on, opus needs __memcpy_chk, which
# FFmpeg's configure test then fails to link.
OPUS_FLAGS="$HOST_FLAGS --disable-doc --disable-extra-programs --disable-stack-protector"
OPUS_CFLAGS="$CFLAGS_DEPS -D_FORTIFY_SOURCE=0"
LAME_FLAGS="$HOST_FLAGS --disable-frontend --disable-decoder --disable-gtktest"
# Only what the converter uses, and files: the demuxers and decoders of the
# disc's streams it reads, the encoders and muxers of the formats it writes,
# and the demuxers and decoders of those formats again (flac, ogg, mov;
# flac, vorbis, opus, aac), with which an output's checksum decodes it for
# the rip log, resuming and verifying.
FFMPEG_FLAGS="--prefix=@PREFIX@ --target-os=mingw32 --arch=x86 --cpu=pentium4 --cross-prefix=$TRIPLET-
 --enable-cross-compile --pkg-config=pkg-config --pkg-config-flags=--static
 --disable-everything --disable-programs --disable-doc --disable-network --disable-autodetect
 --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
 --enable-static --disable-shared --enable-w32threads --enable-swresample
 --enable-libmp3lame --enable-libvorbis --enable-libopus
 --enable-protocol=file
 --enable-demuxer=ac3,eac3,dts,mp3,wav,flac,ogg,mov
 --enable-parser=ac3,dca,mpegaudio,flac,aac,opus,vorbis
 --enable-decoder=ac3,eac3,dca,mp1,mp1float,mp2,mp2float,mp3,mp3float,pcm_s16le,pcm_s24le,pcm_s32le,pcm_s16be,pcm_s24be,flac,vorbis,opus,aac
 --enable-encoder=pcm_s16le,pcm_s24le,flac,libmp3lame,libvorbis,libopus,aac,ac3,dca,mp2
 --enable-muxer=wav,flac,mp3,ogg,opus,ipod,mp4,ac3,dts,mp2"

deps_key() {
    {
        local source version
        for source in $SOURCES; do
            version=$(debian_source_version "$APT_DIR" "$source") || return 1
            # as the source package's .dsc is named
            printf '%s_%s.dsc\n' "$source" "$version"
        done
        $TRIPLET-gcc-posix --version | head -n 1
        printf '%s\n' "$CFLAGS_DEPS" "$DVDREAD_FLAGS" "$OGG_FLAGS" "$VORBIS_FLAGS" "$OPUS_FLAGS" "$OPUS_CFLAGS" \
            "$LAME_FLAGS" "$FFMPEG_FLAGS"
        dpkg-query -W -f '${Version}\n' googletest
        echo "$DEPS_RECIPE"
    } | sha256sum | cut -c1-16
}

# Unpacks every source package into $1/src/<name>.
fetch_sources() {
    local work=$1 name
    # shellcheck disable=SC2086
    fetch_debian_source --apt "$APT_DIR" "$work/src" $SOURCES || { log "cannot fetch the source packages"; return 1; }
    for name in $SOURCES; do
        mv "$work/src/$name"-[0-9]* "$work/src/$name"
    done
}

# autotools package: name, configure flags, CFLAGS
build_autotools() {
    local work=$1 name=$2 flags=$3 cflags=$4 prefix=$5
    (
        cd "$work/src/$name"
        [ -x configure ] || autoreconf -fi >/dev/null 2>&1
        # shellcheck disable=SC2086
        CFLAGS="$cflags" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
            CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
            ./configure ${flags//@PREFIX@/$prefix} >"$work/$name.log" 2>&1
        make -j"$JOBS" >>"$work/$name.log" 2>&1
        make install >>"$work/$name.log" 2>&1
    ) || { log "building $name failed; see $work/$name.log"; tail -n 30 "$work/$name.log" >&2; return 1; }
}

build_ffmpeg() {
    local work=$1 prefix=$2 flags
    flags=$(printf '%s' "${FFMPEG_FLAGS//@PREFIX@/$prefix}" | tr '\n' ' ')
    (
        cd "$work/src/ffmpeg"
        # shellcheck disable=SC2086
        PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" ./configure $flags \
            --extra-cflags="$CFLAGS_DEPS -I$prefix/include" --extra-ldflags="-L$prefix/lib" >"$work/ffmpeg.log" 2>&1
        make -j"$JOBS" >>"$work/ffmpeg.log" 2>&1
        make install >>"$work/ffmpeg.log" 2>&1
    ) || { log "building ffmpeg failed; see $work/ffmpeg.log"; tail -n 30 "$work/ffmpeg.log" >&2; return 1; }
}

build_googletest() {
    local work=$1 prefix=$2
    cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$TRIPLET.cmake" \
        -DKESTRIN_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON >"$work/googletest.log" 2>&1 &&
        cmake --build "$work/googletest" -j"$JOBS" >>"$work/googletest.log" 2>&1 &&
        cmake --install "$work/googletest" >>"$work/googletest.log" 2>&1 ||
        { log "building googletest failed; see $work/googletest.log"; return 1; }
}

# Header-only libraries the command uses are the machine's own, copied with
# their CMake package files so that the cross build finds them in the prefix.
copy_header_libraries() {
    local prefix=$1
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann /usr/include/CLI "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$prefix/share/cmake/"
}

build_deps() {
    local key
    key=$(deps_key)
    DEPS="$OUT/deps/$key/prefix"
    if [ -e "$OUT/deps/$key/complete" ]; then
        log "dependencies cached ($key)"
        return
    fi
    log "cross-building the dependencies ($key)"
    local work="$OUT/deps/$key"
    rm -rf "$work"
    mkdir -p "$work/src" "$DEPS"
    fetch_sources "$work"
    build_autotools "$work" libdvdread "$DVDREAD_FLAGS" "$CFLAGS_DEPS" "$DEPS" &
    local dvdread=$!
    build_autotools "$work" opus "$OPUS_FLAGS" "$OPUS_CFLAGS" "$DEPS" &
    local opus=$!
    build_autotools "$work" lame "$LAME_FLAGS" "$CFLAGS_DEPS" "$DEPS" &
    local lame=$!
    build_googletest "$work" "$DEPS" &
    local gtest=$!
    build_autotools "$work" libogg "$OGG_FLAGS" "$CFLAGS_DEPS" "$DEPS"
    build_autotools "$work" libvorbis "$VORBIS_FLAGS" "$CFLAGS_DEPS" "$DEPS"
    wait "$opus"
    wait "$lame"
    build_ffmpeg "$work" "$DEPS"
    wait "$dvdread"
    wait "$gtest"
    copy_header_libraries "$DEPS"
    rm -rf "$work/src"
    touch "$work/complete"
    # Older keys' prefixes are of no further use.
    find "$OUT/deps" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
}

# --- The project ---------------------------------------------------------------

build_project() {
    # A new dependency prefix: what CMake found in the old one is stale.
    if [ -e "$OUT/CMakeCache.txt" ] && ! grep -qxF "KESTRIN_WINDOWS_PREFIX:UNINITIALIZED=$DEPS" "$OUT/CMakeCache.txt"; then
        rm -f "$OUT/CMakeCache.txt"
    fi
    cmake -S "$ROOT" -B "$OUT" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$TRIPLET.cmake" -DKESTRIN_WINDOWS_PREFIX="$DEPS" \
        -DKESTRIN_DISC_ROOT="$ROOT/build/discs" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_BENCH=OFF >/dev/null
    cmake --build "$OUT" -j"$JOBS"
}

# --- The package ------------------------------------------------------------------

# build-windows/package/:
#   root/       what is installed: cmake --install of the build (bin/ with
#               the binaries stripped, lib/, include/, docs/, examples/c/,
#               LICENSE.txt; packaging/windows/install.cmake)
#   debug/bin/  the binaries' debug information, X.debug for each X, which
#               the binaries name in their .gnu_debuglink section
#   NAME-setup.exe, NAME.zip (root/ inside NAME/), NAME-debug.zip (debug/)
#   with NAME Kestrin-VERSION-win32.
package_project() {
    local package="$OUT/package" root="$OUT/package/root" debug="$OUT/package/debug"
    # defines.nsh: PRODUCT, VERSION and VENDOR as CMake knows them.
    local version
    version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$package/defines.nsh")
    [ -n "$version" ] || { log "no version in $package/defines.nsh"; return 1; }
    local name="Kestrin-$version-win32"
    rm -rf "$root" "$debug" "$package"/*.exe "$package"/*.zip "$package"/*.nsis
    cmake --install "$OUT" --prefix "$root" >/dev/null
    mkdir -p "$debug/bin"
    local binary
    for binary in kestrin.exe Kestrin.dll Corvane.dll; do
        # The debug link holds the debug file's name and CRC: made beside
        # the binary, it is found there or in a debug/ folder by debuggers.
        $TRIPLET-objcopy --only-keep-debug "$root/bin/$binary" "$debug/bin/$binary.debug"
        $TRIPLET-objcopy --strip-all --add-gnu-debuglink="$debug/bin/$binary.debug" "$root/bin/$binary"
    done
    "$ROOT/packaging/windows/make_installer.sh" "$root" "$package/defines.nsh" "$OUT/user_path.exe" \
        "$ROOT/packaging/windows/kestrin.ico" "$package/$name-setup.exe" || { log "no installer"; return 1; }
    python3 - "$root" "$package/$name.zip" "$name" "$debug" "$package/$name-debug.zip" <<'PYTHON'
import os, sys, zipfile
def pack(folder, archive, prefix):
    paths = sorted(os.path.relpath(os.path.join(base, name), folder)
                   for base, _, files in os.walk(folder) for name in files)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for path in paths:
            out.write(os.path.join(folder, path), os.path.join(prefix, path))
pack(sys.argv[1], sys.argv[2], sys.argv[3])
pack(sys.argv[4], sys.argv[5], sys.argv[3] + "-debug")
PYTHON
    log "package: $(cd "$package" && ls -- *.exe *.zip | tr '\n' ' ')"
}

# --- Tests under Wine -------------------------------------------------------------

run_tests() {
    # The reference: the Linux build in build/ (made here when CI has not).
    [ -e "$ROOT/build/libkestrin.so" ] && [ -e "$ROOT/build/cli/kestrin" ] || "$ROOT/scripts/build.sh"
    "$ROOT/tests/windows/run.sh" "$OUT" "$ROOT/build"
}

install_tools
fetch_httplib
build_deps
build_project
case "$MODE" in
    build) ;;
    package) package_project ;;
    test) package_project; run_tests ;;
    *) log "unknown mode $MODE (build, package or test)"; exit 2 ;;
esac
