#!/usr/bin/env bash
# Side-by-side benchmark of mirevolt against what a user would run instead and against the
# floor that zlib sets, on generated archives of 64 MiB, 512 MiB and 2 GiB of payload:
#
#   mirevolt x   against  tar -xzf of a .tar.gz of the extracted tree (the same inflate work)
#   mirevolt u   against  tar -czf of the same tree at gzip level 6 (the same deflate work)
#   both         against  mirevolt_floor: the codecs alone on the same members and payloads
#                         (libdeflate decoding for x, zlib deflating for u), in memory, plus
#                         the plain cost of writing / reading the files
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

# GNU time for peak memory, Google Benchmark for the codec microbenchmarks.
"$repo/scripts/install-deps.sh" time libbenchmark-dev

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

# measure LABEL DIR CMD...: runs CMD in DIR after a sync; appends "label wall cpu rss_kib",
# CPU seconds being user + system time of the command and the children it waited for.
measure() {
    local label=$1 dir=$2
    shift 2
    sync
    local start end
    start=$(date +%s%N)
    (cd "$dir" && /usr/bin/time -f '%U %S %M' -o "$work/usage" "$@" >/dev/null)
    end=$(date +%s%N)
    awk -v l="$label" -v ns=$((end - start)) '{ printf "%s %.3f %.3f %s\n", l, ns / 1e9, $1 + $2, $3 }' \
        "$work/usage" >>"$results.$size"
}

# measure_floor: one run of the floor program; appends its phases and their sums.
measure_floor() {
    rm -rf "$dir/floor"
    sync
    "$floor" "$dir/bench.pak" "$dir/floor" >"$work/floor.txt"
    rm -rf "$dir/floor"
    awk -F= '{ v[$1] = $2 } END {
        printf "floor_inflate %s %s 0\n", v["inflate_s"], v["inflate_cpu_s"]
        printf "floor_inflate_write %.4f %.4f 0\n", v["inflate_s"] + v["write_s"], v["inflate_cpu_s"] + v["write_cpu_s"]
        printf "floor_deflate %s %s 0\n", v["deflate_s"], v["deflate_cpu_s"]
        printf "floor_deflate_read %.4f %.4f 0\n", v["deflate_s"] + v["read_s"], v["deflate_cpu_s"] + v["read_cpu_s"]
    }' "$work/floor.txt" >>"$results.$size"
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
    (cd "$dir/tree" && "$tool" x ../bench.pak >"$dir/x.log")
    errors=$(grep -c '^Error' "$dir/x.log" || true)
    [ "$errors" -eq 0 ] || echo "   x printed $errors error lines"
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

# median FILE LABEL FIELD: the median of FIELD (2 = wall s, 3 = CPU s, 4 = peak RSS KiB)
# over LABEL's runs.
median() {
    awk -v l="$2" -v f="$3" '$1 == l { print $f }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "Median of $runs runs, warm page cache. s: wall seconds; CPU s: user + system seconds (for"
echo "tar with its gzip). MiB/s: payload MiB per wall second. vs peer and vs floor: ratios of wall"
echo "seconds; vs floor CPU: ratio of CPU seconds. Floor for x: libdeflate decode + write the files; for u:"
echo "read the files + deflate. Peak RSS from /usr/bin/time; limit: 2 x largest entry + 16 MiB."
echo
printf '| payload | command | s | CPU s | MiB/s | vs peer | vs floor | vs floor CPU | peak RSS MiB | RSS limit MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
while read -r size payload largest; do
    f="$results.$size"
    mib=$(awk "BEGIN { print $payload / 1048576 }")
    limit=$(awk "BEGIN { printf \"%.1f\", 2 * $largest / 1048576 + 16 }")
    # row NAME LABEL [PEER_LABEL FLOOR_LABEL LIMIT]
    row() {
        local s c rss ps="" fs="" fc=""
        s=$(median "$f" "$2" 2) c=$(median "$f" "$2" 3) rss=$(median "$f" "$2" 4)
        if [ $# -gt 2 ]; then
            ps=$(median "$f" "$3" 2) fs=$(median "$f" "$4" 2) fc=$(median "$f" "$4" 3)
        fi
        awk -v n="$1" -v s="$s" -v c="$c" -v ps="$ps" -v fs="$fs" -v fc="$fc" -v r="$rss" \
            -v lim="${5:-}" -v m="$mib" -v sz="$size" 'BEGIN {
            printf "| %s MiB | %s | %.2f | %.2f | %.0f | %s | %s | %s | %s | %s |\n", sz, n, s, c, m / s,
                ps == "" ? "" : sprintf("%.2f", s / ps), fs == "" ? "" : sprintf("%.2f", s / fs),
                fc == "" ? "" : sprintf("%.2f", c / fc), r == 0 ? "" : sprintf("%.1f", r / 1024), lim }'
    }
    row '`mirevolt x`' x tar_xzf floor_inflate_write "$limit"
    row '`tar -xzf`' tar_xzf
    row 'floor: libdeflate decode + write files' floor_inflate_write
    row 'floor: libdeflate decode alone' floor_inflate
    row '`mirevolt u`' u tar_czf floor_deflate_read "$limit"
    row '`tar -czf` (gzip -6)' tar_czf
    row 'floor: read files + deflate' floor_deflate_read
    row 'floor: deflate alone' floor_deflate
    echo "$size $(median "$f" x 2) $(median "$f" x 3) $(median "$f" u 2) $(median "$f" u 3) $mib" \
        >>"$work/growth"
done <"$results"

echo
echo "Seconds per payload MiB (wall and CPU), and relative to the smallest size:"
echo
printf '| payload | x s/MiB | x growth | x CPU growth | u s/MiB | u growth | u CPU growth |\n'
printf '|---|---|---|---|---|---|---|\n'
awk '{ x = $2 / $6; xc = $3 / $6; u = $4 / $6; uc = $5 / $6 }
    NR == 1 { x0 = x; xc0 = xc; u0 = u; uc0 = uc }
    { printf "| %s MiB | %.5f | %.2f | %.2f | %.5f | %.2f | %.2f |\n", $1, x, x / x0, xc / xc0, u, u / u0, uc / uc0 }' \
    "$work/growth"
echo
echo "Every run (label, wall s, CPU s, peak RSS KiB):"
while read -r size _; do
    echo "$size MiB:"
    sed 's/^/    /' "$results.$size"
done <"$results"
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$micro" -eq 1 ]; then
    echo
    echo "Codec microbenchmarks (payload bytes per second):"
    "$build/bench/mirevolt_codec_bench" --benchmark_min_time=0.2
fi
