#!/usr/bin/env bash
# Builds the suites that run threads with ThreadSanitizer into build-tsan and runs them,
# a few at a time: the SQLite pool and the store on it, the framework core (replies and
# events from worker threads), the HTTP client and its faults, the catalogue and download
# commands on the command runtime (with their faults), the command surface and the load
# suite. Any report fails the step, and so does a suite named here that the build does not
# define: a renamed or removed suite must be renamed here too, not dropped without a word.
#
# No suppressions are needed today. Should a system library (libcurl, OpenSSL, GLib)
# ever report a race of its own, it goes into tests/hardening/tsan.supp with a comment
# saying why; our own code is never suppressed.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${TSAN_BUILD_DIR:-build-tsan}
suites=(
  sql/sql_pool_test framework/framework_core_test
  database/database_concurrency_test database/database_store_test
  http/http_client_test http/http_client_fault_test
  commands/catalogue_test commands/catalogue_fault_test
  commands/download_address_test commands/download_mod_test commands/download_fault_test
  commands/download_body_limit_test commands/longest_limits_test
  main/main_command_surface_test hardening/hardening_load_test
)

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCORVANE_TSAN=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
# Every suite named must be a target of that folder's CMakeLists.txt; none is skipped.
missing=()
for s in "${suites[@]}"; do
  grep -qE "corvane_test\\(\s*$(basename "$s")(\s|\$)" "tests/$(dirname "$s")/CMakeLists.txt" 2>/dev/null ||
    missing+=("$s")
done
if ((${#missing[@]})); then
  echo "tsan.sh: no such suite: ${missing[*]} (renamed or removed? update the list above)" >&2
  exit 1
fi
cmake --build "$out" --target $(for s in "${suites[@]}"; do basename "$s"; done)

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4"
[[ -f tests/hardening/tsan.supp ]] && TSAN_OPTIONS+=" suppressions=$PWD/tests/hardening/tsan.supp"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=() names=()
for s in "${suites[@]}"; do
  [[ -x $out/tests/$s ]] || { echo "tsan.sh: $out/tests/$s was not built" >&2; exit 1; }
  log=$logs/$(basename "$s").log
  timeout 300 "$out/tests/$s" --gtest_brief=1 >"$log" 2>&1 &
  pids+=($!) names+=("$s")
  while (($(jobs -rp | wc -l) >= 4)); do wait -n || true; done
done
status=0
for i in "${!pids[@]}"; do
  log=$logs/$(basename "${names[$i]}").log
  if wait "${pids[$i]}" && ! grep -q 'WARNING: ThreadSanitizer' "$log"; then
    echo "clean   ${names[$i]}: $(grep -E '^\[  PASSED  \]' "$log" || true)"
  else
    echo "FAILED  ${names[$i]}"; cat "$log"; status=1
  fi
done
exit $status
