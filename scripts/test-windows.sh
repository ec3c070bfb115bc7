#!/usr/bin/env bash
# Cross-builds mirevolt.exe into build/windows and runs the end-to-end tests of the tool
# (the tests labelled "tool" of a native build) against it under Wine: the native test binary
# starts "wine mirevolt.exe" for every run.
#
#   scripts/test-windows.sh [NATIVE_BUILD_DIR]     (default build/test, built already)
#
# When the cross compiler or Wine can't be had, one line says that the Windows run is
# skipped and why, and the script ends with status 0; with CI=true a skipped run fails (status
# 1), so that a green CI run always ran the Windows tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
native=${1:-build/test}
out=$root/build/windows
mkdir -p "$out"

skip() {
    echo "Windows run skipped: $*"
    if [ "${CI:-}" = true ]; then
        echo "CI=true: every step must run, so a skipped Windows run fails" >&2
        exit 1
    fi
    exit 0
}

if ! bash scripts/install-deps.sh windows >"$out/install.log" 2>&1; then
    skip "the MinGW-w64 and Wine packages could not be installed (see $out/install.log)"
fi
command -v x86_64-w64-mingw32-g++ >/dev/null || skip "no MinGW-w64 cross compiler"

echo "Building mirevolt.exe in $out"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMIREVOLT_WERROR=ON >/dev/null
cmake --build "$out" --target mirevolt -j2 >/dev/null
exe=$out/mirevolt.exe
# The tests' stand-in for the game, which holds a file open or locked as a Windows program does.
holder=$out/hold_open.exe
x86_64-w64-mingw32-g++ -O1 -static -municode -o "$holder" tests/support/hold_open.cpp

# Only DLLs that every Windows has may be imported: zlib and the runtimes are linked in.
unexpected=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|ws2_32|bcrypt)\.dll$' || true)
if [ -n "$unexpected" ]; then
    echo "mirevolt.exe needs DLLs that Windows doesn't have: $unexpected" >&2
    exit 1
fi

runner=$(command -v wine64 || command -v wine || true)
[ -n "$runner" ] || skip "Wine is not installed (mirevolt.exe was built)"
[ -x "$native/tests/mirevolt_tool_tests" ] || {
    echo "$native/tests/mirevolt_tool_tests is missing: build the native tests first" >&2
    exit 1
}

export WINEPREFIX=$out/wine-prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer, no desktop menu entries: a console program needs none of them.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# One wine server for the whole run, so that each start of the tool is quick and finds it there
# (in one run on a busy machine two starts of the tool failed at once; why was not found); it
# also goes away by itself a minute after the last client if this script is killed.
mkdir -p "$WINEPREFIX"
wineserver -p60
trap 'wineserver -k 2>/dev/null || true' EXIT
if ! "$runner" wineboot --init >"$out/wineboot.log" 2>&1; then
    skip "Wine could not set up its prefix in $WINEPREFIX (see $out/wineboot.log)"
fi

echo "Running the tool tests against $exe under $("$runner" --version)"
MIREVOLT_EXE=$exe MIREVOLT_RUNNER=$runner MIREVOLT_HOLD_OPEN=$holder \
    ctest --test-dir "$native" -L '^tool$' --output-on-failure -j2

# The page's routes, every refusal among them, against mirevolt.exe (the tests that need POSIX
# signals, an address-space limit or a stand-in xdg-open skip themselves).
python=$(command -v python3 || true)
if [ -n "$python" ]; then
    echo "Running the page's API test against $exe"
    MIREVOLT_RUNNER=$runner "$python" tests/web/view_api_test.py "$exe" examples/sample.pak
else
    echo "The page's API test skipped: no python3"
fi
