#!/usr/bin/env bash
# Peak memory of apply with a zip mod of one large member, next to the member's size. The
# member replaces a stored entry of the sample archive; two zips are measured: one whose member
# deflates to almost nothing (zeros), and one whose member doesn't deflate (random bytes), where
# the zip itself is as large as the member. Each figure is the median of --runs runs of
# `/usr/bin/time mirevolt apply GAME.pak mod.zip` (peak RSS, and wall seconds beside it),
# restored between runs.
#
#   bench/zip_mod_memory.sh [--size MiB] [--runs 3] [--work DIR] [--build DIR] [--tool PATH]
#
# --size is the member's size (default 1023, the largest a mod may hold is 1024 MiB);
# --tool PATH measures that mirevolt executable instead of the one built here (a build of
# another commit, for before and after).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size=1023
runs=3
work=""
build="$repo/build-bench"
tool=""
while [ $# -gt 0 ]; do
    case "$1" in
        --size) size=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --work) work=$(realpath -m "$2"); shift 2 ;;
        --build) build=$(realpath -m "$2"); shift 2 ;;
        --tool) tool=$(realpath "$2"); shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

if [ -z "$tool" ]; then
    "$repo/scripts/install-deps.sh" build time
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" -j2 --target mirevolt >/dev/null
    tool="$build/mirevolt"
fi

if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/mirevolt-zipmem.XXXXXX"); fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# make_zip KIND: mod.zip with data/config/settings.ini of $size MiB of zeros or random bytes,
# deflated at level 1, written a MiB at a time.
make_zip() {
    python3 - "$work/mod.zip" "$size" "$1" <<'EOF'
import os, sys, zipfile
path, mib, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("data/config/settings.ini", "w", force_zip64=True) as member:
        for _ in range(mib):
            member.write(os.urandom(1 << 20) if kind == "random" else bytes(1 << 20))
EOF
}

printf '| member | zip MiB | member MiB | peak RSS MiB | peak RSS / member | s |\n|---|---|---|---|---|---|\n'
for kind in zeros random; do
    make_zip "$kind"
    zip_mib=$(( $(stat -c %s "$work/mod.zip") >> 20 ))
    : >"$work/rss"
    for _ in $(seq "$runs"); do
        cp "$repo/examples/sample.pak" "$work/game.pak"
        rm -f "$work"/game.pak.orig "$work"/game.pak.orig.sha256
        (cd "$work" && /usr/bin/time -f '%M %e' -o "$work/usage" "$tool" apply game.pak mod.zip \
            >/dev/null 2>&1) || { echo "apply failed" >&2; exit 1; }
        cat "$work/usage" >>"$work/rss"
    done
    mid=$(( (runs + 1) / 2 ))
    rss_kib=$(sort -n -k1,1 "$work/rss" | sed -n "${mid}p" | cut -d' ' -f1)
    wall=$(sort -n -k2,2 "$work/rss" | sed -n "${mid}p" | cut -d' ' -f2)
    awk -v kind="$kind" -v zip="$zip_mib" -v member="$size" -v kib="$rss_kib" -v wall="$wall" \
        'BEGIN { printf "| %s | %d | %d | %.0f | %.2f | %.2f |\n", kind, zip, member,
                 kib / 1024, kib / 1024 / member, wall }'
    rm -f "$work/mod.zip"
done
