#!/usr/bin/env bash
# Builds mirevolt with warnings as errors and runs every test, then the end-to-end tests
# against the Windows build (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DMIREVOLT_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

# The same end-to-end tests against the Windows build, under Wine.
bash scripts/test-windows.sh build/test
