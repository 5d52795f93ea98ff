#!/usr/bin/env bash
# Builds the app and runs it against the stand-in catalogue on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) == 0 ]]; then scripts/install-deps.sh; fi
BUILD_DIR=build scripts/build.sh

state=${XDG_RUNTIME_DIR:-/tmp}/corvane-catalogue
mkdir -p "$state"
port=${CORVANE_CATALOGUE_PORT:-8443}
rm -f "$state/port"
build/tools/catalogue/corvane-catalogue --port "$port" --state "$state" &
catalogue=$!
trap 'kill $catalogue 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -f $state/port ]] && break; sleep 0.1; done

export SSL_CERT_FILE=$state/cert.pem
export CORVANE_CATALOGUE_URL=https://127.0.0.1:$port
export CORVANE_API_KEY=$(build/tools/catalogue/corvane-catalogue --print-key)
build/src/main/corvane
