#!/usr/bin/env bash
# The page of `view` on a generated archive of 100,000 entries, as the page measures itself
# (performance.now()) in headless Chromium: the time until the tree can be used, search from
# the key to the list shown (and the server's part of it), and Test in the page next to `t` on
# the command line. Runs the browser test, which prints the figures, then shows them with the
# machine's load average, which they depend on.
#
#   bench/view_page.sh [BUILD_DIR]     (default build/dev, with mirevolt and
#                                       mirevolt_make_wide_archive built)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/dev}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$repo/tests/web"
# Debian's python3-selenium belongs to the system's Python.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" view_page_test.py "$build/mirevolt" "$repo/examples/sample.pak" \
    "$build/mirevolt_make_wide_archive" "$out" >/dev/null 2>&1 ||
    { echo "the page test failed or was skipped (Chromium, its driver, Selenium)" >&2; exit 1; }
cat "$out/view-timings.txt"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
