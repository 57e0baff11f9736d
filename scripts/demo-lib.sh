# Shared by the demonstration scripts (sourced from the repository's root):
# building what they run, and a temporary folder, $work, that is removed with
# the background services registered in demo_pids when the script ends.
build=${BUILD_DIR:-build}
export BUILD_DIR=$build

demo_build() {
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@"
}

# Stops a background service (also one that was stopped already).
demo_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

demo_pids=()
demo_cleanup() {
  local pid
  for pid in "${demo_pids[@]}"; do demo_stop "$pid"; done
  rm -rf "$work"
}
work=$(mktemp -d)
trap demo_cleanup EXIT
