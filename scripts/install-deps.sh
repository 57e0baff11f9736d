#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Does nothing when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libsqlite3-dev sqlite3 libsqlitecpp-dev
  libssl-dev openssl
  zlib1g-dev gzip
  nlohmann-json3-dev
  libcurl4-openssl-dev curl
  libpugixml-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another package installation may hold the package manager's locks. apt-get
# waits for the dpkg lock itself (DPkg::Lock::Timeout) but gives up at once,
# with exit code 100, on the lock of the package lists; it is then tried
# again. Either way the wait ends after lock_wait seconds.
lock_wait=300
apt_get() {
  local deadline=$((SECONDS + lock_wait)) rc out
  while :; do
    rc=0
    out=$($SUDO apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1) || rc=$?
    if [ "$rc" -eq 100 ] && grep -q 'Could not get lock' <<<"$out" && [ "$SECONDS" -lt "$deadline" ]; then
      echo "waiting for another package installation to finish..." >&2
      sleep 5
      continue
    fi
    [ -z "$out" ] || printf '%s\n' "$out"
    return "$rc"
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
