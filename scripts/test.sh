#!/usr/bin/env bash
# Installs what is needed, checks formatting and lint (clang-format, ESLint), builds
# everything with warnings as errors and runs every suite: the backend's unit tests (plain
# and with ASan+UBSan), the thread suites with TSan (tests/hardening/tsan.sh), the fuzz
# targets for a bounded time (tests/fuzz/run.sh), the page's tests, and the end-to-end
# tests of the real app under Xvfb.
#
#   scripts/test.sh               the bounded run (CI runs this one)
#   scripts/test.sh --long-fuzz   the same with 120 s per fuzz target instead of 12
set -euo pipefail
for arg in "$@"; do
  case $arg in
    --long-fuzz) export FUZZ_SECONDS=${FUZZ_SECONDS:-120} ;;
    *) echo "unknown option: $arg (known: --long-fuzz)" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
phase() { echo "== $* (at ${SECONDS}s)"; }

if [[ $(id -u) == 0 ]]; then scripts/install-deps.sh; fi

phase "lint: clang-format and ESLint"
(cd ui && { [[ -d node_modules ]] && [[ node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund; })
scripts/lint.sh

phase "build (warnings are errors)"
BUILD_DIR=build scripts/build.sh -DCORVANE_WERROR=ON

phase "backend tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

phase "backend tests with AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_WERROR=ON \
  -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -LE e2e

# --- ThreadSanitizer (tests/hardening/tsan.sh): the suites that run threads ---
phase "thread suites with ThreadSanitizer"
tests/hardening/tsan.sh

# --- fuzzing (tests/fuzz): libFuzzer targets with ASan+UBSan, a bounded time each ---
phase "fuzz targets"
tests/fuzz/run.sh

phase "page tests"
(cd ui && npm test)

if [[ -x tests/e2e/run.sh ]]; then
  phase "end-to-end tests"
  tests/e2e/run.sh "$root/build"
fi
echo "== all suites passed in ${SECONDS}s"
