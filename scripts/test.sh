#!/usr/bin/env bash
# Builds mirevolt with warnings as errors and runs every test; then builds and runs them all
# again with AddressSanitizer and UndefinedBehaviorSanitizer, and with ThreadSanitizer; then
# the end-to-end tests against the Windows build (scripts/test-windows.sh); last the release
# packages made from those binaries (scripts/package.sh --reuse). Where the cross compiler,
# Wine or the packaging tools can't be had, those steps say "skipped" and pass, except with
# CI=true: then a skipped step fails the run, so a green CI run always ran every step.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DMIREVOLT_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

# Any sanitizer report, in a test or in the tool that a test runs, ends that process with
# status 86, which no run of the tool gives on its own: the test fails.
(
    export ASAN_OPTIONS="exitcode=86:detect_leaks=1:strict_string_checks=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
    cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREVOLT_WERROR=ON \
        -DMIREVOLT_SANITIZE=ON >/dev/null
    cmake --build build/asan -j"$jobs"
    ctest --test-dir build/asan --output-on-failure -j"$jobs"
)

# Again with ThreadSanitizer: any data race in the tool or the tests fails the run.
(
    export TSAN_OPTIONS="exitcode=86:halt_on_error=1:${TSAN_OPTIONS:-}"
    cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREVOLT_WERROR=ON \
        -DMIREVOLT_TSAN=ON >/dev/null
    cmake --build build/tsan -j"$jobs"
    ctest --test-dir build/tsan --output-on-failure -j"$jobs"
)

# The same end-to-end tests against the Windows build, under Wine.
bash scripts/test-windows.sh build/test

# The release packages, made from the binaries above, unpacked and run as a user would; one
# "Package test skipped: ..." line where the packaging tools can't be had (a failure in CI).
bash scripts/package.sh --reuse build/test build/windows build/packages
