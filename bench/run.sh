#!/usr/bin/env bash
# Side-by-side benchmark of mirevolt against what a user would run instead and against the
# floor that zlib sets, on generated archives of 64 MiB, 512 MiB and 2 GiB of payload:
#
#   mirevolt x   against  tar -xzf of a .tar.gz of the extracted tree (the same inflate work)
#   mirevolt u   against  tar -czf of the same tree at gzip level 6 (the same deflate work)
#   both         against  mirevolt_floor: zlib alone on the same members and payloads, in
#                         memory, plus the plain cost of writing / reading the files
#
# Every figure is the median of --runs runs (default 3) with the page cache warm; peak
# resident memory comes from /usr/bin/time (the kernel's accounting for the process and its
# children). Generated data is removed at the end.
#
#   bench/run.sh [--sizes 64,512,2048] [--runs 3] [--seed 1] [--work DIR] [--build DIR]
#                [--no-micro]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
sizes=64,512,2048
runs=3
seed=1
work=""
build="$repo/build-bench"
micro=1
while [ $# -gt 0 ]; do
    case "$1" in
        --sizes) sizes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --no-micro) micro=0; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

[ -x /usr/bin/time ] || "$repo/scripts/install-deps.sh" time libbenchmark-dev
"$repo/scripts/install-deps.sh" libbenchmark-dev

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIREVOLT_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target mirevolt make_bench_archive mirevolt_floor \
    mirevolt_codec_bench >/dev/null
tool="$build/mirevolt"
gen="$build/bench/make_bench_archive"
floor="$build/bench/mirevolt_floor"

if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/mirevolt-bench.XXXXXX"); fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"
: >"$results"

# measure LABEL DIR CMD...: runs CMD in DIR after a sync, appends "label seconds rss_kib".
measure() {
    local label=$1 dir=$2
    shift 2
    sync
    local start end
    start=$(date +%s%N)
    (cd "$dir" && /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null)
    end=$(date +%s%N)
    echo "$label $(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') $(tail -n1 "$work/rss")" \
        >>"$results.$size"
}

# measure_floor: one run of the floor program; appends its four phases.
measure_floor() {
    local out
    rm -rf "$dir/floor"
    sync
    out=$("$floor" "$dir/bench.pak" "$dir/floor")
    rm -rf "$dir/floor"
    local inflate write read deflate
    inflate=$(sed -n 's/^inflate_s=//p' <<<"$out")
    write=$(sed -n 's/^write_s=//p' <<<"$out")
    read=$(sed -n 's/^read_s=//p' <<<"$out")
    deflate=$(sed -n 's/^deflate_s=//p' <<<"$out")
    {
        echo "floor_inflate $inflate 0"
        echo "floor_inflate_write $(awk "BEGIN { print $inflate + $write }") 0"
        echo "floor_deflate $deflate 0"
        echo "floor_deflate_read $(awk "BEGIN { print $deflate + $read }") 0"
    } >>"$results.$size"
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "versions: $(tar --version | head -n1), $(gzip --version | head -n1), zlib $(awk '/define ZLIB_VERSION/ { gsub(/"/, "", $3); print $3 }' /usr/include/zlib.h)"
echo

for size in ${sizes//,/ }; do
    dir="$work/$size"
    mkdir -p "$dir"
    : >"$results.$size"
    echo "== ${size} MiB of payload: generating (seed $seed)"
    "$gen" "$dir/bench.pak" --size "${size}M" --seed "$seed" | tee "$dir/summary.txt"
    payload=$(sed -n 's/.*payload_bytes=\([0-9]*\).*/\1/p' "$dir/summary.txt")
    largest=$(sed -n 's/.*largest_payload=\([0-9]*\).*/\1/p' "$dir/summary.txt")

    # Warm-up, unmeasured: reads the archive into the page cache, makes the tree that u and
    # tar -czf read and the .tar.gz that tar -xzf reads.
    cat "$dir/bench.pak" >/dev/null
    mkdir -p "$dir/tree"
    (cd "$dir/tree" && "$tool" x ../bench.pak >/dev/null)
    tar -I 'gzip -6' -cf "$dir/tree.tar.gz" -C "$dir/tree" .

    for run in $(seq "$runs"); do
        echo "   run $run of $runs"
        rm -rf "$dir/xout" && mkdir "$dir/xout"
        measure x "$dir/xout" "$tool" x ../bench.pak
        rm -rf "$dir/xout"

        rm -rf "$dir/tout" && mkdir "$dir/tout"
        measure tar_xzf "$dir/tout" tar -xzf ../tree.tar.gz
        rm -rf "$dir/tout"

        rm -f "$dir/bench.pak.new"
        measure u "$dir/tree" "$tool" u ../bench.pak
        [ "$run" -eq 1 ] && { cmp -s "$dir/bench.pak" "$dir/bench.pak.new" &&
            echo "   u rebuilt the archive byte for byte" ||
            echo "   u's archive differs from the generated one"; }
        rm -f "$dir/bench.pak.new"

        measure tar_czf "$dir" tar -I 'gzip -6' -cf out.tar.gz -C tree .
        rm -f "$dir/out.tar.gz"

        measure_floor
    done
    echo "$size $payload $largest" >>"$results"
    rm -rf "$dir"
done

# median FILE LABEL FIELD: the median of FIELD (2 = seconds, 3 = peak RSS) over LABEL's runs.
median() {
    awk -v l="$2" -v f="$3" '$1 == l { print $f }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "Median of $runs runs, warm page cache. MiB/s = payload MiB / s. Peak RSS from /usr/bin/time;"
echo "its limit is 2 x the largest entry's payload + 16 MiB."
echo
printf '| payload | command | s | MiB/s | vs peer | vs floor | peak RSS MiB | RSS limit MiB |\n'
printf '|---|---|---|---|---|---|---|---|\n'
while read -r size payload largest; do
    f="$results.$size"
    mib=$(awk "BEGIN { print $payload / 1048576 }")
    limit=$(awk "BEGIN { printf \"%.1f\", 2 * $largest / 1048576 + 16 }")
    x=$(median "$f" x 2) tx=$(median "$f" tar_xzf 2)
    u=$(median "$f" u 2) tc=$(median "$f" tar_czf 2)
    fi_=$(median "$f" floor_inflate 2) fiw=$(median "$f" floor_inflate_write 2)
    fd=$(median "$f" floor_deflate 2) fdr=$(median "$f" floor_deflate_read 2)
    row() { # name seconds peer floor rss limit
        awk -v n="$1" -v s="$2" -v p="$3" -v fl="$4" -v r="$5" -v lim="$6" -v m="$mib" -v sz="$size" 'BEGIN {
            printf "| %s MiB | %s | %.2f | %.0f | %s | %s | %s | %s |\n", sz, n, s, m / s,
                p == "" ? "" : sprintf("%.2f", s / p), fl == "" ? "" : sprintf("%.2f", s / fl),
                r == "" ? "" : sprintf("%.1f", r / 1024), lim }'
    }
    row '`mirevolt x`' "$x" "$tx" "$fiw" "$(median "$f" x 3)" "$limit"
    row '`tar -xzf`' "$tx" "" "" "$(median "$f" tar_xzf 3)" ""
    row 'floor: inflate + write files' "$fiw" "" "" "" ""
    row 'floor: inflate alone' "$fi_" "" "" "" ""
    row '`mirevolt u`' "$u" "$tc" "$fdr" "$(median "$f" u 3)" "$limit"
    row '`tar -czf` (gzip -6)' "$tc" "" "" "$(median "$f" tar_czf 3)" ""
    row 'floor: read files + deflate' "$fdr" "" "" "" ""
    row 'floor: deflate alone' "$fd" "" "" "" ""
    echo "$size $(awk -v x="$x" -v u="$u" -v m="$mib" 'BEGIN { print x / m, u / m }')" >>"$work/growth"
done <"$results"

echo
echo "Seconds per payload MiB, and relative to the smallest size:"
echo
printf '| payload | x s/MiB | x growth | u s/MiB | u growth |\n|---|---|---|---|---|\n'
awk 'NR == 1 { x0 = $2; u0 = $3 } { printf "| %s MiB | %.5f | %.2f | %.5f | %.2f |\n", $1, $2, $2 / x0, $3, $3 / u0 }' "$work/growth"
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$micro" -eq 1 ]; then
    echo
    echo "Codec microbenchmarks (payload bytes per second):"
    "$build/bench/mirevolt_codec_bench" --benchmark_min_time=0.2
fi
