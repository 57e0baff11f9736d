#!/usr/bin/env bash
# ferrule's update road (scripts/demo-update-road.sh) with its analytics: a
# local test collector receives the events ferrule reports, decodes them with
# the test key, and this script prints them. Everything runs in temporary
# folders that are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/demo-lib.sh
demo_build test_collector

"$build/bin/test_collector" --out "$work/events.jsonl" --exit-after 900 > "$work/collector.txt" 2>&1 &
collector_pid=$!
demo_pids+=("$collector_pid")
for _ in $(seq 100); do
  grep -q "listening on" "$work/collector.txt" 2>/dev/null && break
  sleep 0.1
done
endpoint=$(sed -n 's/^test_collector: listening on //p' "$work/collector.txt")
[ -n "$endpoint" ] || { echo "the test collector did not start" >&2; exit 1; }
export TALLY_COLLECTOR=$endpoint

set +e
bash scripts/demo-update-road.sh "$@"
code=$?
set -e
demo_stop "$collector_pid"

echo "== events the collector received from ferrule (at $endpoint), decoded"
grep -v "listening on" "$work/collector.txt" | sed 's/^/   /' || true
python3 - "$work/events.jsonl" <<'PY'
import json, sys

lines = [l for l in open(sys.argv[1], encoding="utf-8", errors="replace") if l.strip()]
if not lines:
    print("   none")
for line in lines:
    record = json.loads(line)
    if "error" in record:
        print(f"   a frame that did not decode: {record['error']}")
        continue
    params = record.get("params", {})
    answer = "accepted" if record.get("accepted") else "rejected"
    key = f", app key {record['app_key']}" if "app_key" in record else ""
    print(f"   seq {params.get('seq', '?')}: {record.get('event_code')}  (answer {record.get('answer')}, {answer}{key})")
    for name in sorted(params):
        value = params[name]
        if len(value) > 100:
            value = value[:97] + "..."
        print(f"      {name} = {value}")
PY
exit "$code"
