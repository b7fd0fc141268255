#!/usr/bin/env bash
# Runs a command under its own Xvfb display (Mesa's software OpenGL), e.g.
#   scripts/xvfb-run-gui.sh build/release/bench/bench_window
#   LP_NUM_THREADS=1 taskset -c 0 scripts/xvfb-run-gui.sh build/release/bench/bench_window
#   scripts/xvfb-run-gui.sh build/release/hilo
set -euo pipefail
display=99
while [ -e "/tmp/.X11-unix/X${display}" ] || [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
Xvfb ":${display}" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "${xvfb}" 2>/dev/null || true; wait "${xvfb}" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display}" ] && break; sleep 0.1; done
DISPLAY=":${display}" "$@"
