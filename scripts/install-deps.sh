#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where any is missing.
#
#   scripts/install-deps.sh              the native build and its tests
#   scripts/install-deps.sh windows      also the MinGW-w64 cross build and Wine to run it, and
#                                        the Debian source packages of libdeflate and
#                                        cpp-httplib in build/deps/ (the Windows build compiles
#                                        them; Debian has no MinGW package of either)
#   scripts/install-deps.sh fuzz         also clang with libFuzzer (fuzz/run.sh), and libdeflate's
#                                        source (fuzz builds compile it with coverage)
#   scripts/install-deps.sh package      also the tools that make and check the release
#                                        packages (scripts/package.sh)
#
# Any other argument is taken as one more package name.
set -euo pipefail

packages=(g++ cmake make pkg-config zlib1g-dev libdeflate-dev libgtest-dev libcpp-httplib-dev
    python3 chromium chromium-driver python3-selenium)
for wanted in "$@"; do
    case "$wanted" in
        windows) packages+=(g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev) ;;
        fuzz) packages+=(clang libclang-rt-14-dev dpkg-dev) ;;
        package) packages+=(dpkg-dev file lintian zip unzip) ;;
        *) packages+=("$wanted") ;;
    esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# A Debian source package for the MinGW build, unpacked once into build/deps/DIR. The
# system's package sources are copied with their types turned into deb-src, and apt reads
# that copy with a package index of its own: the system's own settings stay as they are.
#   fetch_source PACKAGE DIR FILE     (FILE: a file that the unpacked source has)
fetch_source() {
    local package=$1 dir=$2 marker=$3 deps
    deps=$(cd "$(dirname "$0")/.." && pwd)/build/deps
    [ -f "$deps/$dir/$marker" ] && return 0
    echo "Fetching $package's Debian source package into $deps"
    local apt
    apt=$(mktemp -d)
    trap 'rm -rf "$apt"' RETURN
    mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$deps"
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources/${file##*/}"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources/system.list"
    fi
    local options=(-o "Dir::Etc::SourceList=$apt/sources/system.list"
        -o "Dir::Etc::SourceParts=$apt/sources" -o "Dir::State::Lists=$apt/lists"
        -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
    touch "$apt/sources/system.list"
    # An entry without sources (a third-party repository) only warns; the fetch below decides.
    $sudo apt-get "${options[@]}" update -qq || true
    rm -rf "$apt/unpacked" && mkdir "$apt/unpacked"
    (cd "$apt/unpacked" && $sudo apt-get "${options[@]}" source -qq "$package" >/dev/null)
    rm -rf "${deps:?}/$dir"
    mv "$apt/unpacked/$package"-*/ "$deps/$dir"
}

for wanted in "$@"; do
    case "$wanted" in windows | fuzz) fetch_source libdeflate libdeflate libdeflate.h ;; esac
    case "$wanted" in windows) fetch_source cpp-httplib cpp-httplib httplib.h ;; esac
done
exit 0
