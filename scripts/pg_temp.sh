#!/usr/bin/env bash
# A throwaway PostgreSQL in a folder of its own, on loopback only.
#   pg_temp.sh start DIR PORT   initdb DIR/data and start it (PORT may be "auto"); prints the
#                               connection URL and keeps it in DIR/url
#   pg_temp.sh stop DIR [--remove]  stop it (and remove DIR)
#   pg_temp.sh bindir           the server's binary folder; exit 1 when PostgreSQL is absent
# As root the server runs as the `postgres` user (initdb refuses root). DIR's parent must be
# searchable by that user. Durability stays on
# (fsync, synchronous_commit): figures and tests see what a real deployment pays.
set -euo pipefail

bindir() {
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$d/initdb" ] && [ -x "$d/postgres" ]; then echo "$d"; return 0; fi
  done
  command -v initdb >/dev/null 2>&1 && { dirname "$(command -v initdb)"; return 0; }
  return 1
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "${1:-}" in
  bindir) bindir ;;
  start)
    dir=$2 port=$3
    bin=$(bindir) || { echo "pg_temp: PostgreSQL server binaries not found" >&2; exit 1; }
    # A server left running by an interrupted run goes first.
    [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir/data"
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust --no-sync -E UTF8 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    # PORT "auto": a free one; other test runs on this machine may hold the first few tried.
    for attempt in 1 2 3 4 5 6 7 8; do
      p=$port
      [ "$port" = auto ] && p=$((50000 + (RANDOM * 32768 + RANDOM) % 10000))
      if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $p -k $dir -c listen_addresses=127.0.0.1 -c max_connections=400 -c shared_buffers=256MB -c fsync=on -c synchronous_commit=on" \
        start >/dev/null; then
        echo "postgresql://postgres@127.0.0.1:$p/postgres" | tee "$dir/url"
        exit 0
      fi
      [ "$port" = auto ] || break
    done
    cat "$dir/server.log" >&2
    exit 1
    ;;
  stop)
    dir=$2
    bin=$(bindir)
    [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    [ "${3:-}" = --remove ] && rm -rf "$dir"
    true
    ;;
  *) echo "usage: $0 start DIR PORT | stop DIR | bindir" >&2; exit 2 ;;
esac
