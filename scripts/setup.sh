#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing.
# Runs apt-get as root, or through sudo; otherwise prints what to install.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libpq-dev postgresql nlohmann-json3-dev libcurl4-openssl-dev libpcre2-dev libsodium-dev
  libcpp-httplib-dev libssl-dev libcli11-dev libsecret-1-dev libboost-dev libjemalloc-dev
  libbullet-dev libsdl2-dev libimgui-dev libstb-dev libgl-dev libegl-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql-server-dev-15 liblz4-dev libzstd-dev libkrb5-dev
  xvfb xdotool xauth fonts-dejavu-core
  libjs-chart.js chromium chromium-driver python3-selenium python3-prometheus-client python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: these Debian packages are missing and I am neither root nor have sudo:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
