#!/usr/bin/env bash
# Makes the release packages of mirevolt and checks each one (scripts/check-packages.sh):
#
#   mirevolt-<version>-windows-x64.zip     mirevolt.exe (static), README.txt, LICENSE.txt,
#                                          sample.pak
#   mirevolt_<version>_amd64.deb           the installed tree under /usr, made by CPack
#   mirevolt-<version>-linux-x64.tar.gz    the installed tree: bin/, share/doc/, share/man/
#
#   scripts/package.sh
#       builds mirevolt and mirevolt.exe in clean folders below build/package and writes the
#       packages into dist/ (emptied first).
#   scripts/package.sh --reuse LINUX_BUILD WINDOWS_BUILD OUT
#       packs the binaries of two builds that exist already (the test command's build/test
#       and build/windows) into OUT, checks them, and packs them a second time to see that
#       the bytes don't change. Where the packaging tools can't be had, one line says that
#       the package test is skipped; without mirevolt.exe in WINDOWS_BUILD there is no zip.
#       With CI=true nothing may be skipped: a skipped test or a missing zip fails the run.
#
# The version is the one of CMake's project(). Every timestamp in the packages is
# SOURCE_DATE_EPOCH (the last commit's time unless it is set), files go in sorted order with
# fixed owners and modes, so the same source gives the same packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export LC_ALL=C TZ=UTC
umask 022

usage() {
    echo "usage: scripts/package.sh [--reuse LINUX_BUILD WINDOWS_BUILD OUT]" >&2
    exit 2
}

skip() {
    echo "Package test skipped: $*"
    if [ "${CI:-}" = true ]; then
        echo "CI=true: every step must run, so a skipped package test fails" >&2
        exit 1
    fi
    exit 0
}

# Debian's hardening flags, for the binary that goes into the .deb and the tarball.
build_linux() {
    local flags ldflags
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
    cmake --build "$linux" --target mirevolt -j2 >/dev/null
}

build_windows() {
    cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=." >/dev/null
    cmake --build "$windows" --target mirevolt -j2 >/dev/null
}

pack_deb() {
    local into=$1 staging=$work/cpack
    rm -rf "$staging"
    cpack --config "$linux/CPackConfig.cmake" -B "$staging" >"$work/cpack.log" 2>&1 || {
        cat "$work/cpack.log" >&2
        return 1
    }
    cp "$staging/mirevolt_${version}_amd64.deb" "$into/"
}

pack_tarball() {
    local into=$1 name=mirevolt-$version-linux-x64
    rm -rf "$work/tar"
    cmake --install "$linux" --prefix "$work/tar/$name" --strip >/dev/null
    tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
        --mode=go-w --format=gnu -C "$work/tar" -cf - "$name" | gzip -9n >"$into/$name.tar.gz"
}

# A folder holding the exe and the documents, with names that Windows opens by extension.
pack_zip() {
    local into=$1 name=mirevolt-$version-windows-x64
    rm -rf "$work/windows-install" "$work/zip"
    cmake --install "$windows" --prefix "$work/windows-install" --strip >/dev/null
    local from=$work/windows-install dir=$work/zip/$name
    mkdir -p "$dir"
    install -m 755 "$from/bin/mirevolt.exe" "$dir/mirevolt.exe"
    # The guides as text (the build makes it from docs/), with Windows line ends, for people
    # who double-click; the developer's README.md stays in the source.
    sed 's/$/\r/' "$from/share/doc/mirevolt/README.txt" >"$dir/README.txt"
    chmod 644 "$dir/README.txt"
    install -m 644 "$from/share/doc/mirevolt/LICENSE" "$dir/LICENSE.txt"
    # README.txt's first steps try the tool on it.
    install -m 644 "$from/share/doc/mirevolt/sample.pak" "$dir/sample.pak"
    touch -d "@$SOURCE_DATE_EPOCH" "$dir" "$dir"/*
    rm -f "$into/$name.zip"
    (cd "$work/zip" && find "$name" | sort | zip -X -9 -q "$into/$name.zip" -@)
}

pack_all() {
    local into=$1
    mkdir -p "$into"
    if [ -f "$windows/mirevolt.exe" ]; then pack_zip "$into"; fi
    pack_deb "$into"
    pack_tarball "$into"
}

strict=1
if [ "${1:-}" = --reuse ]; then
    [ $# -eq 4 ] || usage
    strict=0
    linux=$(realpath "$2") windows=$(realpath -m "$3") out=$(realpath -m "$4")
    work=$out/work
    mkdir -p "$work"
    bash scripts/install-deps.sh package >"$work/install.log" 2>&1 ||
        skip "the packaging tools could not be installed (see $work/install.log)"
else
    [ $# -eq 0 ] || usage
    bash scripts/install-deps.sh windows package
    linux=$root/build/package/linux windows=$root/build/package/windows out=$root/dist
    work=$root/build/package/work
    rm -rf "$root/build/package" "$out"
    mkdir -p "$work" "$out"
fi

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
        echo "Not a git checkout: set SOURCE_DATE_EPOCH to the release's time" >&2
        exit 1
    }
fi
export SOURCE_DATE_EPOCH

if [ $strict = 1 ]; then
    echo "Building mirevolt in $linux and mirevolt.exe in $windows"
    build_linux
    build_windows
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || {
    echo "$linux is not a configured build of mirevolt" >&2
    exit 1
}

pack_all "$out"
# In CI every package is made and run as well: a skipped one fails (check-packages.sh).
require_all=$strict
[ "${CI:-}" = true ] && require_all=1
MIREVOLT_REQUIRE_ALL=$require_all WINEPREFIX=$windows/wine-prefix \
    bash scripts/check-packages.sh "$out" "$version" "$linux/mirevolt" "$work/check"

if [ $strict = 0 ]; then
    # Packed again from binaries with a new time stamp: nothing of the packing time may
    # reach the packages.
    touch -c "$linux/mirevolt" "$windows/mirevolt.exe"
    rm -rf "$work/again"
    pack_all "$work/again"
    for package in "$work/again"/*; do
        cmp -s "$package" "$out/${package##*/}" || {
            echo "Packing again changed the bytes of ${package##*/}" >&2
            exit 1
        }
    done
    echo "Packed twice: the same bytes"
else
    echo "Packages of mirevolt $version in $out:"
    (cd "$out" && ls -l -- *.zip *.deb *.tar.gz)
fi
