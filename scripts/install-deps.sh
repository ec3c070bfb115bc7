#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where any is missing.
#
#   scripts/install-deps.sh              the native build and its tests
#   scripts/install-deps.sh windows      also the MinGW-w64 cross build and Wine to run it
#   scripts/install-deps.sh fuzz         also clang with libFuzzer (fuzz/run.sh)
#   scripts/install-deps.sh package      also the tools that make and check the release
#                                        packages (scripts/package.sh)
#
# Any other argument is taken as one more package name.
set -euo pipefail

packages=(g++ cmake make zlib1g-dev libgtest-dev)
for wanted in "$@"; do
    case "$wanted" in
        windows) packages+=(g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64) ;;
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        package) packages+=(dpkg-dev file lintian zip unzip) ;;
        *) packages+=("$wanted") ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
