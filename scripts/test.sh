#!/usr/bin/env bash
# Installs what is missing, builds everything twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole suite in both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DPARLANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The tests run with a home folder of their own: a test that writes into the
  # user's application-data folder (by default under the home folder) fails the run.
  local home
  home=$(mktemp -d)
  HOME="$home" ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
  if [ -n "$(ls -A "$home" 2>/dev/null)" ]; then
    echo "tests wrote into the home folder:" >&2
    find "$home" -maxdepth 4 >&2
    rm -rf "$home"
    return 1
  fi
  rm -rf "$home"
}

echo "== build and test: build/"
run_suite build
echo "== build and test under ASan+UBSan: build-asan/"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DPARLANE_SANITIZE=ON -DPARLANE_BENCHMARKS=OFF
echo "== all tests passed"
