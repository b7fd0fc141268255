#!/usr/bin/env bash
# Frame times of the window on every screen and page under Xvfb with Mesa's software renderer:
# pinned to one core with one llvmpipe thread (the goal: p99 <= 16.7 ms, p50 <= 8 ms), then on
# every core. Prints a table; extra arguments go to the benchmark (e.g. --benchmark_filter=Home).
#   scripts/bench_window.sh [one|all|both] [benchmark args...]
# HILO_BENCH_CORE picks the core of the one-core run (default 14: the machine is shared).
# Memory: the peak and the resident memory by kind after each case (anonymous, file pages) and
# what malloc holds; HILO_BENCH_SMAPS=FILE keeps the mappings at the end, HILO_BENCH_RSS_TRACE=1
# prints each new high of resident memory with the frame it came in (on stderr).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-both}
[ $# -gt 0 ] && shift
bench=build/release/bench/bench_window
[ -x "${bench}" ] || { echo "build first: scripts/build.sh release" >&2; exit 1; }
run() {
  local label=$1
  shift
  echo "## ${label}"
  "$@" scripts/xvfb-run-gui.sh "${bench}" --benchmark_format=json ${BENCH_ARGS:-} 2> >(grep '^rss ' >&2 || true) |
    python3 -c '
import json, sys
d = json.load(sys.stdin)
print("| case | p50 ms | p99 ms | max ms | peak RSS MiB | RSS MiB | anon | file | malloc |")
print("|---|---|---|---|---|---|---|---|---|")
for b in d["benchmarks"]:
    if "p50_ms" not in b:
        print("| %s | %s | | | | | | | |" % (b["name"], b.get("error_message", "skipped")))
        continue
    print("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |" % (b["name"].replace("Frame/", "").split("/iterations")[0], b["p50_ms"], b["p99_ms"], b["max_ms"],
          b["peak_rss_MiB"], b["rss_MiB"], b["rss_anon_MiB"], b["rss_file_MiB"], b["malloc_MiB"]))
'
}
export BENCH_ARGS="$*"
if [ "${mode}" = one ] || [ "${mode}" = both ]; then
  core=${HILO_BENCH_CORE:-14}
  run "one core (taskset -c ${core}, LP_NUM_THREADS=1)" env LP_NUM_THREADS=1 taskset -c "${core}"
fi
if [ "${mode}" = all ] || [ "${mode}" = both ]; then
  run "all cores" env
fi
