#!/usr/bin/env bash
# Runs ferrule's main job on this machine: builds what is missing, then starts
# ferrule with a meeting application version, its data kept in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target ferrule ferrule_resources

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export APPDATA="$work/appdata"
mkdir -p "$APPDATA"

echo "== ferrule 3.20.0 (APPDATA=$APPDATA)"
set +e
build/bin/ferrule 3.20.0
code=$?
set -e
echo "== ferrule exited with code $code"
exit "$code"
