#!/usr/bin/env bash
# How many just-reported events a crash loses: tally_load reports EVENTS
# events from 4 threads to the test collector, and is killed with SIGKILL
# DELAY_MS milliseconds after it printed its summary line (which it prints as
# soon as the last Report returns). An event is lost when the collector never
# received it and the store file (read afterwards with the sqlite3 command)
# does not hold it either.
#
#   kill_after_report.sh BUILD_DIR [RUNS] [EVENTS] [DELAY_MS]
#
# The store lives in a fresh folder under $TMPDIR (or /tmp): point TMPDIR at
# the disk to be measured.
set -euo pipefail

build=${1:?usage: kill_after_report.sh BUILD_DIR [RUNS] [EVENTS] [DELAY_MS]}
runs=${2:-3}
events=${3:-1000}
delay_ms=${4:-50}
load="$build/bin/tally_load"
collector_bin="$build/bin/test_collector"
for tool in "$load" "$collector_bin" sqlite3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kill-after-report-XXXXXX")
collector_pid=
load_pid=
cleanup() {
  [ -n "$load_pid" ] && kill -9 "$load_pid" 2>/dev/null || true
  [ -n "$collector_pid" ] && kill "$collector_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The "n" parameters found in a text, one per line, sorted and unique.
ns() { { grep -o '"n":"[0-9]*"' || true; } | sed 's/[^0-9]//g' | sort -u; }

total_lost=0
for run in $(seq 1 "$runs"); do
  dir="$work/run$run"
  mkdir -p "$dir"
  "$collector_bin" --port 0 --answers 0 --out "$dir/received.jsonl" --exit-after 120 >"$dir/collector.out" 2>"$dir/collector.err" &
  collector_pid=$!
  until grep -q 'listening on' "$dir/collector.out" 2>/dev/null; do sleep 0.01; done
  endpoint=$(sed -n 's/.*listening on //p' "$dir/collector.out")

  mkfifo "$dir/load.out"
  TALLY_COLLECTOR="$endpoint" "$load" --events "$events" --threads 4 --db-dir "$dir" --app-key kill \
    --log "$dir/sdk.log" --linger 60 >"$dir/load.out" &
  load_pid=$!
  exec 3<"$dir/load.out"
  read -r summary <&3
  sleep "$(printf '0.%03d' "$delay_ms")"
  kill -9 "$load_pid"
  wait "$load_pid" 2>/dev/null || true
  load_pid=
  exec 3<&-

  # Let the collector finish the connections that were under way.
  sleep 0.5
  kill "$collector_pid"
  wait "$collector_pid" 2>/dev/null || true
  collector_pid=

  received=$(ns <"$dir/received.jsonl" | wc -l)
  stored=$(sqlite3 "$dir/tl_kill_09.db" 'SELECT CAST(event_content AS TEXT) FROM tally_events' 2>/dev/null | ns | wc -l)
  either=$( { ns <"$dir/received.jsonl"; sqlite3 "$dir/tl_kill_09.db" \
              'SELECT CAST(event_content AS TEXT) FROM tally_events' 2>/dev/null | ns; } | sort -u | wc -l)
  lost=$((events - either))
  total_lost=$((total_lost + lost))
  echo "run $run: ${summary#tally_load: }; killed ${delay_ms} ms later: received $received, stored $stored, lost $lost"
done
echo "lost in all: $total_lost of $((runs * events))"
