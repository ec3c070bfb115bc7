#!/usr/bin/env bash
# Side-by-side benchmark of mirevolt against what a user would run instead and against the
# floor that the codecs set, on generated archives of 64 MiB, 512 MiB and 2 GiB of payload. The
# tool runs on every core the script may use and on one (taskset -c 0):
#
#   mirevolt x   against  tar -I pigz -xf of a .tar.gz of the extracted tree (the same
#                         inflate work, pigz on every core)
#   mirevolt u   on a tree where every file changed (one byte appended), so that every entry
#                is encoded, against tar -I 'pigz -6' -cf of that tree
#   both         against  mirevolt_floor: the codecs alone on the same members and payloads
#                         (libdeflate decoding for x, libdeflate deflating for u), in memory,
#                         divided over the cores, plus the plain cost of writing /
#                         reading the files
#   modder's     x, then 1 % of the files changed (text grows, texture pixels change), then
#   loop         u (with x's record of what it wrote, and with --no-index), and u of an
#                untouched tree: their time next to x's and next to cp of the archive
#   l and t      next to x (t when the tool has it)
#   u of large   u on every core and on one, on the tree with 8 files grown far beyond their
#   files        entries (a quarter of the payload each, zeros appended), which the memory
#                bound has to hold for too
#   texture      u of one 2048x2048 DXT5 texture (full mipmap chain, made by a from a noisy
#   edits        picture) after x --png, with a 64x64 corner of the picture edited and with
#                every pixel edited
#
# x's lines and tree on every core are checked to be those on one core, and the size of the
# archive that u writes when it encodes every entry is shown.
#
# The memory bound is checked: every command's peak RSS, on every core and on one, must stay
# within 64 MiB + 4 x the largest item (the largest payload, or for u the largest file). A run
# over it is reported at the end, and the script exits 1.
# Every figure is the median of --runs runs (default 3) with the page cache warm; peak
# resident memory comes from /usr/bin/time (the kernel's accounting for the process and its
# children). Generated data is removed at the end.
#
#   bench/run.sh [--sizes 64,512,2048] [--runs 3] [--seed 1] [--work DIR] [--build DIR]
#                [--no-micro] [--tool-only] [--tool PATH] [--no-texture]
#
# --tool-only leaves out the peers (tar), the floor, u of large files and the microbenchmarks;
# --tool PATH times that mirevolt executable instead of the one built here (a build of another
# commit, for before and after on the same host state); --no-texture leaves out the texture
# edits.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
sizes=64,512,2048
runs=3
seed=1
work=""
build="$repo/build-bench"
micro=1
peers=1
tool=""
texture=1
while [ $# -gt 0 ]; do
    case "$1" in
        --sizes) sizes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        # Absolute, as the commands run in the folders of the trees.
        --work) work=$(realpath -m "$2"); shift 2 ;;
        --build) build=$(realpath -m "$2"); shift 2 ;;
        --no-micro) micro=0; shift ;;
        --tool-only) peers=0; micro=0; shift ;;
        --tool) tool=$(realpath "$2"); shift 2 ;;
        --no-texture) texture=0; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

# GNU time for peak memory, pigz for the peers, Google Benchmark for the codec
# microbenchmarks.
"$repo/scripts/install-deps.sh" build time pigz libbenchmark-dev

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIREVOLT_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
targets=(make_bench_archive)
[ -n "$tool" ] || targets+=(mirevolt)
[ "$peers" -eq 0 ] || targets+=(mirevolt_floor)
[ "$micro" -eq 0 ] || targets+=(mirevolt_codec_bench)
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
[ -n "$tool" ] || tool="$build/mirevolt"
gen="$build/bench/make_bench_archive"
floor="$build/bench/mirevolt_floor"
cores=$(nproc)
# t is listed in the usage text once the tool has it.
usage=$("$tool" 2>/dev/null || true)
has_t=0
grep -q "^$(printf '\t')t$(printf '\t')" <<<"$usage" && has_t=1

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

# measure_floor: one run of the floor program; appends its phases and their sums. The
# inflate and deflate work is spread over the cores in wall time; the files' I/O is not.
measure_floor() {
    rm -rf "$dir/floor"
    sync
    "$floor" "$dir/bench.pak" "$dir/floor" >"$work/floor.txt"
    rm -rf "$dir/floor"
    awk -F= -v n="$cores" '{ v[$1] = $2 } END {
        printf "floor_inflate %s %s 0\n", v["inflate_s"], v["inflate_cpu_s"]
        printf "floor_inflate_write %.4f %.4f 0\n", v["inflate_s"] / n + v["write_s"], v["inflate_cpu_s"] + v["write_cpu_s"]
        printf "floor_deflate %s %s 0\n", v["deflate_s"], v["deflate_cpu_s"]
        printf "floor_deflate_read %.4f %.4f 0\n", v["deflate_s"] / n + v["read_s"], v["deflate_cpu_s"] + v["read_cpu_s"]
    }' "$work/floor.txt" >>"$results.$size"
}

# flip_last_byte FILE: inverts the file's last byte, keeping its size.
flip_last_byte() {
    local size byte
    size=$(stat -c %s "$1")
    byte=$(od -An -tu1 -j $((size - 1)) -N1 "$1" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 255)))" |
        dd of="$1" bs=1 seek=$((size - 1)) conv=notrunc status=none
}

# change_one_percent TREE: every 100th file (in name order) changes as a modder's edit
# would: an image's last pixel byte changes, any other file grows by a line.
change_one_percent() {
    (cd "$1" && find . -type f | LC_ALL=C sort | awk 'NR % 100 == 0') | while IFS= read -r f; do
        local path="$1/$f" lower=${f,,} header=0
        case "$lower" in
            *.tga*) header=18 ;;
            *.texture.dds*) header=128 ;;
        esac
        if [ "$header" -gt 0 ] && [ "$(stat -c %s "$path")" -gt "$header" ]; then
            flip_last_byte "$path"
        else
            printf 'changed=1\n' >>"$path"
        fi
    done
}

echo "machine: $cores cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "versions: $(tar --version | head -n1), $(pigz --version 2>&1 | head -n1), zlib $(awk '/define ZLIB_VERSION/ { gsub(/"/, "", $3); print $3 }' /usr/include/zlib.h)"
echo

for size in ${sizes//,/ }; do
    dir="$work/$size"
    mkdir -p "$dir"
    : >"$results.$size"
    echo "== ${size} MiB of payload: generating (seed $seed)"
    "$gen" "$dir/bench.pak" --size "${size}M" --seed "$seed" | tee "$dir/summary.txt"
    payload=$(sed -n 's/.*payload_bytes=\([0-9]*\).*/\1/p' "$dir/summary.txt")
    largest=$(sed -n 's/.*largest_payload=\([0-9]*\).*/\1/p' "$dir/summary.txt")

    # Warm-up, unmeasured: reads the archive into the page cache and makes the trees and the
    # .tar.gz: the extracted tree as it is (tar -xf), the modder's tree with 1 % of the files
    # changed (u after an edit) and the tree with every file one byte longer (u encoding
    # every entry, tar -cf).
    cat "$dir/bench.pak" >/dev/null
    mkdir -p "$dir/tree"
    (cd "$dir/tree" && "$tool" x ../bench.pak >"$dir/x.log" 2>"$dir/x.err")
    errors=$(grep -c '^Error' "$dir/x.log" || true)
    [ "$errors" -eq 0 ] || echo "   x printed $errors error lines"
    # The same lines and files on one core as on every core (the record of what x wrote
    # holds its own stamps, which differ from run to run).
    mkdir -p "$dir/tree1"
    (cd "$dir/tree1" && taskset -c 0 "$tool" x ../bench.pak >"$dir/x1.log" 2>"$dir/x1.err")
    if cmp -s "$dir/x.log" "$dir/x1.log" && cmp -s "$dir/x.err" "$dir/x1.err" &&
        diff -r -q -x mirevolt-index.txt "$dir/tree" "$dir/tree1" >/dev/null; then
        echo "$size MiB: x on one core and on $cores: the same lines and files" >>"$work/same"
    else
        echo "$size MiB: x on one core and on $cores: DIFFERENT lines or files" >>"$work/same"
    fi
    rm -rf "$dir/tree1"
    [ "$peers" -eq 0 ] || tar -I 'pigz -6' -cf "$dir/tree.tar.gz" -C "$dir/tree" .
    # The modder's tree: written by x in place (so that its record of what x wrote stands),
    # then, a second later (past any file system's tick but whole seconds'), 1 % edited.
    mkdir -p "$dir/edited" "$dir/xref"
    (cd "$dir/edited" && "$tool" x ../bench.pak >/dev/null 2>&1)
    (cd "$dir/xref" && "$tool" x ../bench.pak >/dev/null 2>&1)
    sleep 2
    change_one_percent "$dir/edited"
    find "$dir/tree" -type f -exec sh -c 'for f; do printf x >>"$f"; done' sh {} +
    # The tree of large files: the first 8 files (in name order) grow by a quarter of the
    # payload each.
    largest_file=$largest
    if [ "$peers" -eq 1 ]; then
        cp -a "$dir/tree" "$dir/large"
        grow=$((size / 4))
        (cd "$dir/large" && find . -type f | LC_ALL=C sort | head -n 8) | while IFS= read -r f; do
            head -c "${grow}M" /dev/zero >>"$dir/large/$f"
        done
        largest_file=$(find "$dir/large" -type f -printf '%s\n' | sort -n | tail -n1)
        [ "$largest_file" -gt "$largest" ] || largest_file=$largest
    fi

    for run in $(seq "$runs"); do
        echo "   run $run of $runs"
        rm -rf "$dir/xout" && mkdir "$dir/xout"
        measure x "$dir/xout" "$tool" x ../bench.pak
        rm -rf "$dir/xout" && mkdir "$dir/xout"
        measure x1 "$dir/xout" taskset -c 0 "$tool" x ../bench.pak
        rm -rf "$dir/xout"

        if [ "$peers" -eq 1 ]; then
            rm -rf "$dir/tout" && mkdir "$dir/tout"
            measure tar_xf "$dir/tout" tar -I pigz -xf ../tree.tar.gz
            rm -rf "$dir/tout"
        fi

        measure l "$dir" "$tool" l bench.pak
        [ "$has_t" -eq 0 ] || measure t "$dir" "$tool" t bench.pak

        rm -f "$dir/bench.pak.new"
        measure u "$dir/tree" "$tool" u ../bench.pak
        [ "$run" -gt 1 ] || echo "$size $(stat -c %s "$dir/bench.pak") $(stat -c %s "$dir/bench.pak.new")" >>"$work/sizes"
        rm -f "$dir/bench.pak.new"
        measure u1 "$dir/tree" taskset -c 0 "$tool" u ../bench.pak
        rm -f "$dir/bench.pak.new"

        if [ "$peers" -eq 1 ]; then
            measure tar_cf "$dir" tar -I 'pigz -6' -cf out.tar.gz -C tree .
            rm -f "$dir/out.tar.gz"
        fi

        measure u_edit "$dir/edited" "$tool" u ../bench.pak
        rm -f "$dir/bench.pak.new"
        measure u_edit_full "$dir/edited" "$tool" u --no-index ../bench.pak
        rm -f "$dir/bench.pak.new"
        measure u_none "$dir/xref" "$tool" u ../bench.pak
        rm -f "$dir/bench.pak.new"
        measure cp_archive "$dir" cp bench.pak copy.pak
        rm -f "$dir/copy.pak"

        if [ "$peers" -eq 1 ]; then
            measure u_large "$dir/large" "$tool" u ../bench.pak
            rm -f "$dir/bench.pak.new"
            measure u_large1 "$dir/large" taskset -c 0 "$tool" u ../bench.pak
            rm -f "$dir/bench.pak.new"
            measure_floor
        fi
    done
    echo "$size $payload $largest $largest_file" >>"$results"
    rm -rf "$dir"
done

# The texture edits: a 2048x2048 DXT5 texture with its full chain, added by a to the sample
# archive from a noisy picture, extracted with x --png; then u with the entry's name after a
# 64x64 corner of the picture changed, and after every pixel changed.
if [ "$texture" -eq 1 ]; then
    size=texture
    tex="$work/texture"
    : >"$results.$size"
    echo "== texture edits: 2048x2048 DXT5, full mipmap chain"
    mkdir -p "$tex/source/big" "$tex/corner" "$tex/full"
    cp "$repo/examples/sample.pak" "$tex/source/sample.pak"
    python3 "$repo/bench/edit_png.py" noise 2048 2048 "$seed" "$tex/source/big/noise.texture.png"
    (cd "$tex/source" && "$tool" a --compress --output ../texture.pak sample.pak \
        big/noise.texture.png >/dev/null 2>&1)
    (cd "$tex/corner" && "$tool" x --png ../texture.pak >/dev/null 2>&1)
    cp -a "$tex/corner/." "$tex/full"
    python3 "$repo/bench/edit_png.py" corner "$tex/full/big/noise.texture.png" \
        "$tex/corner/big/noise.texture.png" 64 "$seed"
    python3 "$repo/bench/edit_png.py" noise 2048 2048 $((seed + 1)) \
        "$tex/full/big/noise.texture.png"
    for run in $(seq "$runs"); do
        measure tex_corner "$tex/corner" "$tool" u ../texture.pak '\big\noise.texture'
        rm -f "$tex/texture.pak.new"
        measure tex_full "$tex/full" "$tool" u ../texture.pak '\big\noise.texture'
        rm -f "$tex/texture.pak.new"
    done
fi

# median FILE LABEL FIELD: the median of FIELD (2 = wall s, 3 = CPU s, 4 = peak RSS KiB)
# over LABEL's runs.
median() {
    awk -v l="$2" -v f="$3" '$1 == l { print $f }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "Median of $runs runs, warm page cache, $cores cores. s: wall seconds; CPU s: user + system"
echo "seconds (for tar with its pigz). MiB/s: payload MiB per wall second. vs peer, vs floor, vs 1"
echo "core (the same command on one core) and vs x (x on all cores): ratios of wall seconds; vs floor"
echo "CPU: ratio of CPU seconds. Floor for x: libdeflate decode divided over the cores + write the files; for u:"
echo "read the files + deflate divided over the cores. Peak RSS from /usr/bin/time; limit: 64 MiB +"
echo "4 x the largest entry."
echo
printf '| payload | command | s | CPU s | MiB/s | vs peer | vs floor | vs floor CPU | vs 1 core | vs x | peak RSS MiB | RSS limit MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
: >"$work/over"
while read -r size payload largest largest_file; do
    f="$results.$size"
    mib=$(awk "BEGIN { print $payload / 1048576 }")
    limit=$(awk "BEGIN { printf \"%.1f\", 64 + 4 * $largest / 1048576 }")
    file_limit=$(awk "BEGIN { printf \"%.1f\", 64 + 4 * $largest_file / 1048576 }")
    # row NAME LABEL [PEER FLOOR ONE_CORE X LIMIT]: the labels that the ratios divide by; an
    # empty one ("") leaves its ratio out.
    row() {
        local s c rss ps="" fs="" fc="" os="" xs=""
        s=$(median "$f" "$2" 2) c=$(median "$f" "$2" 3) rss=$(median "$f" "$2" 4)
        [ -z "${3:-}" ] || ps=$(median "$f" "$3" 2)
        [ -z "${4:-}" ] || { fs=$(median "$f" "$4" 2); fc=$(median "$f" "$4" 3); }
        [ -z "${5:-}" ] || os=$(median "$f" "$5" 2)
        [ -z "${6:-}" ] || xs=$(median "$f" "$6" 2)
        [ -z "${7:-}" ] || awk -v r="$rss" -v lim="$7" -v n="$1" -v sz="$size" \
            'BEGIN { if (r / 1024 > lim) printf "%s MiB, %s: peak RSS %.1f MiB > %s MiB\n", sz, n, r / 1024, lim }' \
            >>"$work/over"
        awk -v n="$1" -v s="$s" -v c="$c" -v ps="$ps" -v fs="$fs" -v fc="$fc" -v os="$os" \
            -v xs="$xs" -v r="$rss" -v lim="${7:-}" -v m="$mib" -v sz="$size" '
            function ratio(a, b) { return b == "" ? "" : sprintf("%.2f", a / b) }
            BEGIN {
                printf "| %s MiB | %s | %.2f | %.2f | %.0f | %s | %s | %s | %s | %s | %s | %s |\n",
                    sz, n, s, c, m / s, ratio(s, ps), ratio(s, fs), ratio(c, fc), ratio(s, os),
                    ratio(s, xs), r == 0 ? "" : sprintf("%.1f", r / 1024), lim }'
    }
    # peer LABEL: the label where the peers and the floor were run, else none.
    peer() { [ "$peers" -eq 0 ] || echo "$1"; }
    row '`mirevolt x`' x "$(peer tar_xf)" "$(peer floor_inflate_write)" x1 "" "$limit"
    row '`mirevolt x`, 1 core' x1 "" "" "" "" "$limit"
    if [ "$peers" -eq 1 ]; then
        row '`tar -I pigz -xf`' tar_xf
        row 'floor: libdeflate decode / cores + write files' floor_inflate_write
        row 'floor: libdeflate decode alone, 1 core' floor_inflate
    fi
    row '`mirevolt l`' l "" "" "" x "$limit"
    [ "$has_t" -eq 0 ] || row '`mirevolt t`' t "" "" "" x "$limit"
    row '`mirevolt u`, every entry encoded' u "$(peer tar_cf)" "$(peer floor_deflate_read)" u1 "" \
        "$limit"
    row '`mirevolt u`, every entry encoded, 1 core' u1 "" "" "" "" "$limit"
    if [ "$peers" -eq 1 ]; then
        row "\`tar -I 'pigz -6' -cf\`" tar_cf
        row 'floor: read files + deflate / cores' floor_deflate_read
        row 'floor: deflate alone, 1 core' floor_deflate
    fi
    # Next to cp of the archive (the peer's column) and to x.
    row '`mirevolt u` after a 1 % edit' u_edit cp_archive "" "" x "$limit"
    row '`mirevolt u --no-index` after a 1 % edit' u_edit_full cp_archive "" "" x "$limit"
    row '`mirevolt u`, no edit' u_none cp_archive "" "" x "$limit"
    row '`cp` of the archive' cp_archive
    if [ "$peers" -eq 1 ]; then
        row '`mirevolt u`, 8 large files' u_large "" "" u_large1 "" "$file_limit"
        row '`mirevolt u`, 8 large files, 1 core' u_large1 "" "" "" "" "$file_limit"
    fi
    echo "$size $(median "$f" x 2) $(median "$f" x 3) $(median "$f" u 2) $(median "$f" u 3) $mib" \
        >>"$work/growth"
done <"$results"

if [ -s "$results" ]; then
    echo
    echo "Seconds per payload MiB (wall and CPU), and relative to the smallest size:"
    echo
    printf '| payload | x s/MiB | x growth | x CPU growth | u s/MiB | u growth | u CPU growth |\n'
    printf '|---|---|---|---|---|---|---|\n'
    awk '{ x = $2 / $6; xc = $3 / $6; u = $4 / $6; uc = $5 / $6 }
        NR == 1 { x0 = x; xc0 = xc; u0 = u; uc0 = uc }
        { printf "| %s MiB | %.5f | %.2f | %.2f | %.5f | %.2f | %.2f |\n", $1, x, x / x0, xc / xc0, u, u / u0, uc / uc0 }' \
        "$work/growth"
fi
if [ "$texture" -eq 1 ]; then
    echo
    echo "Texture edits: u with the entry's name, 2048x2048 DXT5 with 12 levels, $cores cores:"
    echo
    printf '| edit | s | CPU s | peak RSS MiB |\n|---|---|---|---|\n'
    for label in tex_corner tex_full; do
        awk -v n="$label" -v s="$(median "$results.texture" "$label" 2)" \
            -v c="$(median "$results.texture" "$label" 3)" \
            -v r="$(median "$results.texture" "$label" 4)" \
            'BEGIN { printf "| %s | %.2f | %.2f | %.1f |\n", n == "tex_corner" ? "64x64 corner" : "every pixel", s, c, r / 1024 }'
    done
fi

if [ -s "$results" ]; then
    echo
    sed 's/^/    /' "$work/same"
    echo
    echo "The archive and what u writes when it encodes every entry (bytes):"
    awk '{ printf "    %s MiB: archive %s, after u %s (%.4f of it)\n", $1, $2, $3, $3 / $2 }' \
        "$work/sizes"
fi
echo
echo "Every run (label, wall s, CPU s, peak RSS KiB):"
while read -r size _; do
    echo "$size MiB:"
    sed 's/^/    /' "$results.$size"
done <"$results"
if [ "$texture" -eq 1 ]; then
    echo "texture:"
    sed 's/^/    /' "$results.texture"
fi
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
if [ -s "$work/over" ]; then
    echo "Memory bound (64 MiB + 4 x the largest item) exceeded:"
    sed 's/^/    /' "$work/over"
    bound_status=1
else
    echo "Memory bound (64 MiB + 4 x the largest item): held by every command, on every core and on one."
    bound_status=0
fi

if [ "$micro" -eq 1 ]; then
    echo
    echo "Codec microbenchmarks (payload bytes per second):"
    "$build/bench/mirevolt_codec_bench" --benchmark_min_time=0.2
fi
exit "$bound_status"
