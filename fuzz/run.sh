#!/usr/bin/env bash
# Fuzzes one target for a number of seconds: fuzz/run.sh <target> <seconds>
# Targets: pak_directory decode_envelope envelope_decoders head_decode payload_to_file file_to_payload
# output_dirs round_trip entry_select png_to_texture tree_index.
# Builds with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build/fuzz,
# libdeflate too, from its Debian source, so that the fuzzer sees its branches.
# The grown corpus stays in build/fuzz/corpus/<target>; a crashing input is written to
# build/fuzz/findings/<target>/ and belongs in fuzz/corpus/<target>/ once its fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
    echo "usage: fuzz/run.sh <target> <seconds> [libFuzzer options...]" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2

bash scripts/install-deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIREVOLT_FUZZ=ON -DMIREVOLT_SANITIZE=ON -DBUILD_TESTING=OFF \
    -DMIREVOLT_LIBDEFLATE_SOURCE="$PWD/build/deps/libdeflate" >/dev/null
cmake --build build/fuzz -j2 --target "mirevolt_fuzz_$target"

# Absolute paths: the output_dirs target works in a scratch directory of its own.
grown=$PWD/build/fuzz/corpus/$target
findings=$PWD/build/fuzz/findings/$target
mkdir -p "$grown" "$findings"
# The output_dirs target makes and removes directories for every input: on a memory file
# system that is many times faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
exec "$PWD/build/fuzz/fuzz/mirevolt_fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@" "$grown" "$PWD/fuzz/corpus/$target"
