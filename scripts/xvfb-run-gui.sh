#!/usr/bin/env bash
# Runs a command under its own Xvfb display (Mesa's software OpenGL), e.g.
#   scripts/xvfb-run-gui.sh build/release/bench/bench_window
#   LP_NUM_THREADS=1 taskset -c 0 scripts/xvfb-run-gui.sh build/release/bench/bench_window
#   scripts/xvfb-run-gui.sh build/release/hilo
# Xvfb picks a free display itself (-displayfd), so several runs can go at once.
set -euo pipefail
fifo=$(mktemp -u /tmp/xvfb-run-gui.XXXXXX)
mkfifo "${fifo}"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"${fifo}" >/dev/null 2>&1 &
xvfb=$!
# SDL wants a runtime folder of the user's own (and says "XDG_RUNTIME_DIR is invalid" without
# one, as on a bare server or in a container): a private one for this run when there is none.
runtime_dir=""
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ] || [ ! -O "${XDG_RUNTIME_DIR}" ]; then
  runtime_dir=$(mktemp -d /tmp/xvfb-run-gui-runtime.XXXXXX)
  chmod 700 "${runtime_dir}"
  export XDG_RUNTIME_DIR="${runtime_dir}"
fi
trap 'kill "${xvfb}" 2>/dev/null || true; wait "${xvfb}" 2>/dev/null || true; rm -f "${fifo}"; [ -z "${runtime_dir}" ] || rm -rf "${runtime_dir}"' EXIT
display=""
read -r -t 10 display <"${fifo}" || true
[ -n "${display}" ] || { echo "xvfb-run-gui: Xvfb did not start" >&2; exit 1; }
DISPLAY=":${display}" "$@"
