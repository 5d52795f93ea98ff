#!/usr/bin/env bash
# Builds the suites that run threads with ThreadSanitizer into build-tsan and runs them,
# a few at a time: the SQLite pool, the framework core (replies and events from worker
# threads), the HTTP client, the catalogue and download commands on the command runtime,
# the command surface and the load suite. Any report fails the step.
#
# No suppressions are needed today. Should a system library (libcurl, OpenSSL, GLib)
# ever report a race of its own, it goes into tests/hardening/tsan.supp with a comment
# saying why; our own code is never suppressed.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${TSAN_BUILD_DIR:-build-tsan}
suites=(
  sql/sql_pool_test framework/framework_core_test database/database_concurrency_test
  http/http_client_test commands/catalogue_test commands/download_mod_test
  commands/download_fault_test main/main_command_surface_test hardening/hardening_load_test
)

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCORVANE_TSAN=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
present=()
for s in "${suites[@]}"; do
  [[ -f tests/$(dirname "$s")/CMakeLists.txt ]] && grep -q "$(basename "$s")" "tests/$(dirname "$s")/CMakeLists.txt" &&
    present+=("$s")
done
cmake --build "$out" --target $(for s in "${present[@]}"; do basename "$s"; done)

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4"
[[ -f tests/hardening/tsan.supp ]] && TSAN_OPTIONS+=" suppressions=$PWD/tests/hardening/tsan.supp"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=() names=()
for s in "${present[@]}"; do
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
