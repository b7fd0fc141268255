#!/usr/bin/env bash
# package.sh: the release build's Debian packages, hilo_<version>_<arch>.deb and
# hilo-server_<version>_<arch>.deb, into build/release/packages/ (their paths are printed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release >/dev/null
rm -rf build/release/packages
(cd build/release && cpack -G DEB >/dev/null)
ls -1 "$PWD"/build/release/packages/*.deb
