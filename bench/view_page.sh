#!/usr/bin/env bash
# The page of `view` on a generated archive of 100,000 entries, as the page measures itself
# (performance.now()) in headless Chromium: the time until the tree can be used, search from
# the key to the list shown (and the server's part of it), and Test in the page next to `t` on
# the command line (three of each by turns, the medians shown). Runs the browser test's
# wide-archive case, which prints the figures, then shows them with the machine's load average,
# which they depend on.
#
#   bench/view_page.sh [BUILD_DIR] [--old OLD_BUILD_DIR] [--runs N]
#
# BUILD_DIR (default build/dev) holds mirevolt and mirevolt_make_wide_archive. With --old, a
# build of an earlier commit runs too, by turns with this one, for before and after on the same
# machine under the same load; one row per run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/dev
old=
runs=1
while [ $# -gt 0 ]; do
    case $1 in
    --old) old=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) build=$1; shift ;;
    esac
done
[ -z "$old" ] || [ "$runs" -gt 1 ] || runs=3
build=$(realpath "$build")
[ -z "$old" ] || old=$(realpath "$old")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$repo/tests/web"
# Debian's python3-selenium belongs to the system's Python.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# Runs the wide-archive case with the executables of build $2; prints one row labelled $1.
measure() {
    rm -f "$out/view-row.txt" "$out/view-timings.txt"
    "$python" view_page_test.py "$2/mirevolt" "$repo/examples/sample.pak" \
        "$2/mirevolt_make_wide_archive" "$out" \
        ViewPageTest.test_wide_archive_opens_and_searches >"$out/log" 2>&1 ||
        { cat "$out/log" >&2; echo "the page test failed or was skipped" >&2; exit 1; }
    cat "$out/view-timings.txt" >>"$out/reports"
    IFS=$'\t' read -r ready search test t <"$out/view-row.txt"
    printf '%-7s %9s  %-40s %8s %8s  %s\n' "$1" "$ready" "$search" "$test" "$t" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
}

printf '%-7s %9s  %-40s %8s %8s  %s\n' build "ready ms" \
    "3 searches: ms (server's part)" "Test ms" "t ms" "load average"
for _ in $(seq "$runs"); do
    [ -z "$old" ] || measure before "$old"
    if [ -n "$old" ]; then measure after "$build"; else measure this "$build"; fi
done
[ -n "$old" ] || { echo; cat "$out/reports"; }
