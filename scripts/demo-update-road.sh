#!/usr/bin/env bash
# ferrule's update road on this machine: a local update service (HTTPS on
# loopback, a throwaway CA) offers a small demonstration installer; ferrule
# checks for it, downloads it with a progress view, verifies it and starts it.
# Everything runs in a temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

version=${1:-3.20.0}

source scripts/demo-lib.sh
demo_build ferrule ferrule_resources update_service
mkdir -p "$work/appdata" "$work/service"

# The demonstration installer: says how it was started. The padding after
# "exit" only makes the download long enough to watch.
installer="$work/addin-setup.exe"
cat > "$installer" <<'SCRIPT'
#!/bin/sh
{
  echo "demonstration installer started as: $0"
  echo "with arguments: $*"
} > "$DEMO_INSTALLER_REPORT.tmp" && mv "$DEMO_INSTALLER_REPORT.tmp" "$DEMO_INSTALLER_REPORT"
exit 0
SCRIPT
head -c 3000000 /dev/zero | tr '\0' '#' >> "$installer"

"$build/bin/update_service" --dir "$work/service" --offer "$installer" --version 5.6.7 --rate 1500 &
demo_pids+=("$!")
for _ in $(seq 100); do
  [ -s "$work/service/connect_to" ] && break
  sleep 0.1
done
[ -s "$work/service/connect_to" ] || { echo "the local update service did not start" >&2; exit 1; }

export APPDATA="$work/appdata"
export PARLANE_NET_CONNECT_TO
PARLANE_NET_CONNECT_TO=$(cat "$work/service/connect_to")
export PARLANE_NET_CAFILE="$work/service/ca.pem"
export KV_TRACE="$work/windows.txt"
export DEMO_INSTALLER_REPORT="$work/installer.txt"

echo "== ferrule $version (APPDATA=$APPDATA, update service at ${PARLANE_NET_CONNECT_TO#*:443:})"
set +e
"$build/bin/ferrule" "$version"
code=$?
set -e
echo "== ferrule exited with code $code"

echo "== what the windows showed"
awk '
  $1 == "show" || $1 == "hide" || $1 == "click" { print "   " $0 }
  $1 == "progress" { split($3, v, "/"); if (v[2] > 0 && v[1] != last) { printf "   progress %3d%%  (%s of %s bytes)\n", 100 * v[1] / v[2], v[1], v[2]; last = v[1] } }
' "$KV_TRACE" 2>/dev/null || true

echo "== the installer"
for _ in $(seq 100); do
  [ -s "$DEMO_INSTALLER_REPORT" ] && break
  sleep 0.1
done
if [ -s "$DEMO_INSTALLER_REPORT" ]; then
  sed 's/^/   /' "$DEMO_INSTALLER_REPORT"
else
  echo "   was not started"
fi

echo "== ferrule's log (function: text)"
sed -E 's/^[^[]*\[tid=[0-9]+\]\[L[0-9]+\]\[[^]]*\]\[([^]]*)\] /   \1: /' \
  "$APPDATA"/Varlen/Parlane/Global/Logs/ferrule*.log 2>/dev/null | cut -c1-160 || true
exit "$code"
