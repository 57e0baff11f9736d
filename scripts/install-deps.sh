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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
