#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where any is missing.
#
#   scripts/install-deps.sh              the native build and its tests
#   scripts/install-deps.sh build        only what building the tool needs (the README's first
#                                        command): no test libraries, no browser
#   scripts/install-deps.sh windows      also the MinGW-w64 cross build and Wine to run it, and
#                                        the Debian source packages of libdeflate, libspng,
#                                        cpp-httplib, nlohmann-json and libzip in build/deps/ (the Windows
#                                        build compiles them; Debian has no MinGW packages of them)
#   scripts/install-deps.sh fuzz         also clang with libFuzzer (fuzz/run.sh), and libdeflate's
#                                        source (fuzz builds compile it with coverage)
#   scripts/install-deps.sh package      also the tools that make and check the release
#                                        packages (scripts/package.sh)
#
# Any other argument is taken as one more package name.
#
# Every build compiles libsquish from its Debian source package, which each of these fetches
# into build/deps/libsquish: built here with its SSE2 code, which Debian's own build leaves
# out, its cluster fit runs about three times as fast.
#
# apt waits up to MIREVOLT_APT_LOCK_WAIT seconds (default 1200) for the package manager's lock
# while another install runs, instead of failing at once.
set -euo pipefail

packages=(g++ cmake make pkg-config zlib1g-dev libdeflate-dev libspng-dev libzip-dev
    libssl-dev libcpp-httplib-dev nlohmann-json3-dev python3 dpkg-dev)  # dpkg-dev unpacks sources
test_packages=(libgtest-dev strace chromium chromium-driver python3-selenium imagemagick
    python3-pil nodejs)
[ "${1:-}" = build ] || packages+=("${test_packages[@]}")
for wanted in "$@"; do
    case "$wanted" in
        build) ;;
        windows) packages+=(g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64) ;;
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        package) packages+=(file lintian zip unzip) ;;
        *) packages+=("$wanted") ;;
    esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# Wait for the dpkg and apt lists locks that another install holds.
lock_wait=(-o "DPkg::Lock::Timeout=${MIREVOLT_APT_LOCK_WAIT:-1200}")

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get "${lock_wait[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
fi

# A library's Debian source package, unpacked once into build/deps/NAME
# (NAME is the source package's name; FILE, a file in it, tells that it is there). The
# system's package sources are copied with their types turned into deb-src, and apt reads
# that copy with a package index of its own: the system's own settings stay as they are.
fetch_source() {
    local name=$1 file=$2 deps
    deps=$(cd "$(dirname "$0")/.." && pwd)/build/deps
    [ -f "$deps/$name/$file" ] && return 0
    echo "Fetching $name's Debian source package into $deps"
    local apt
    apt=$(mktemp -d)
    trap 'rm -rf "$apt"' RETURN
    mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$deps"
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -f "$list" ] && sed -E 's/^Types:.*/Types: deb-src/' "$list" >"$apt/sources/${list##*/}"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources/system.list"
    fi
    local options=("${lock_wait[@]}" -o "Dir::Etc::SourceList=$apt/sources/system.list"
        -o "Dir::Etc::SourceParts=$apt/sources" -o "Dir::State::Lists=$apt/lists"
        -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
    touch "$apt/sources/system.list"
    # An entry without sources (a third-party repository) only warns; the fetch below decides.
    $sudo apt-get "${options[@]}" update -qq || true
    rm -rf "$apt/unpacked" && mkdir "$apt/unpacked"
    (cd "$apt/unpacked" && $sudo apt-get "${options[@]}" source -qq "$name" >/dev/null)
    rm -rf "${deps:?}/$name"
    mv "$apt/unpacked/$name"-*/ "$deps/$name"
}

fetch_source libsquish squish.h
for wanted in "$@"; do
    case "$wanted" in windows | fuzz) fetch_source libdeflate libdeflate.h ;; esac
    # Debian has no MinGW packages of the PNG library either.
    case "$wanted" in windows)
        fetch_source libspng spng/spng.c
        fetch_source cpp-httplib httplib.h
        fetch_source nlohmann-json3 single_include/nlohmann/json.hpp
        fetch_source libzip lib/zip.h
        ;;
    esac
done
exit 0
