#!/usr/bin/env bash
# Builds the server benchmark optimised and runs it a few times: durable AddCurrency over HTTP
# against the same server's no-op endpoint, a player per client and one hot player
# (HILO_BENCH_CLIENTS, HILO_BENCH_SECONDS, HILO_BENCH_SHARDS, HILO_BENCH_DATA).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HILO_BENCH_BUILD:-$root/build/server-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHILO_GUI=OFF >/dev/null
cmake --build "$build" --target bench_server >/dev/null
cd "$build"
for _ in $(seq "${HILO_BENCH_RUNS:-3}"); do
  ./bench/bench_server --benchmark_format=console 2>&1 | grep 'clients'
done
