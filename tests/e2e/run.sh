#!/usr/bin/env bash
# Runs every end-to-end test of the real app under Xvfb: tests/e2e/run.sh <build-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
if [[ -f $here/package-lock.json ]]; then (cd "$here" && npm ci --no-audit --no-fund >/dev/null); fi
export CORVANE_BUILD_DIR=$build
unset DISPLAY WAYLAND_DISPLAY
cd "$here"
exec node --test --test-concurrency=3 --test-timeout=600000 $(find . -name '*.test.mjs' -not -path './node_modules/*' | sort)
