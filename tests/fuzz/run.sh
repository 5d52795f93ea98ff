#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz and runs each for a bounded time from its seed corpus in
# tests/fuzz/corpus. Fails on any finding (crash, failed check, leak, timeout, sanitizer
# report); the inputs are kept in build-fuzz/findings.
#
#   tests/fuzz/run.sh [target...]     FUZZ_SECONDS=n per target (default 12; the long run
#                                      of scripts/test.sh --long-fuzz sets 120)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build-fuzz
seconds=${FUZZ_SECONDS:-12}
targets=("$@")
((${#targets[@]})) || targets=(records download_rules asset_request message reply_script)

# Asio recognises clang's coroutines only with libc++'s experimental header; with
# libstdc++ they are the standard ones, and Asio is told so.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer -g -DASIO_HAS_CO_AWAIT=1"
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_FUZZ=ON -DCORVANE_BUILD_APP=OFF -DCORVANE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$out" --target $(printf 'fuzz_%s ' "${targets[@]}") fuzz_reply_script_node

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
summary=()
for t in "${targets[@]}"; do
  work=$out/corpus/$t findings=$out/findings
  mkdir -p "$work" "$findings"
  log=$out/fuzz_$t.log
  max_len=4096
  [[ $t == message || $t == records ]] && max_len=16384
  echo "== fuzz $t for ${seconds}s"
  # Standard error of the target (its own log lines) is closed; libFuzzer and the
  # sanitizers still report on their own descriptor.
  if ! "$out/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=$max_len -dict=tests/fuzz/json.dict -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$findings/$t-" "$work" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "FINDING in $t:"; tail -n 60 "$log"; status=1
  fi
  line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 || true)
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  cov=$(grep -oE 'cov: [0-9]+' <<<"$line" | tail -n 1 | grep -oE '[0-9]+' || echo '?')
  ft=$(grep -oE 'ft: [0-9]+' <<<"$line" | tail -n 1 | grep -oE '[0-9]+' || echo '?')
  corp=$(find "$work" -type f | wc -l)
  summary+=("$(printf '%-15s %10s runs %8s exec/s   cov %6s edges   ft %6s   corpus %5s' \
    "$t" "$execs" "$rate" "$cov" "$ft" "$corp")")
done

# The page evaluates the reply script: what the fuzzer produced for it goes through node.
if [[ " ${targets[*]} " == *" reply_script "* ]] && command -v node >/dev/null; then
  echo "== reply scripts of the fuzzed corpus evaluated in node"
  CORVANE_REPLY_CORPUS=$out/corpus/reply_script "$out/tests/fuzz/fuzz_reply_script_node" \
    --gtest_brief=1 || status=1
fi

echo "== fuzz summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
if ((status)); then echo "fuzzing found faults; inputs in $out/findings"; fi
exit $status
