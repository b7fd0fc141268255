#!/usr/bin/env bash
# A throwaway Citus cluster on loopback: one coordinator and two workers, PostgreSQL 15 with the
# Citus extension built from the vendored source (/work/shared/vendor, or $CITUS_TARBALL).
#   citus_cluster.sh build              builds Citus once into build/citus (a cache); exit 1 with
#                                       the reason when it cannot (no tarball, no server headers)
#   citus_cluster.sh start DIR [--shards N]
#                                       initdb's the three nodes under DIR on free ports, adds the
#                                       workers; prints the coordinator's URL, kept in DIR/url
#                                       (and this script's path in DIR/script)
#   citus_cluster.sh distribute URL     runs the Citus statements of docs/scaling.md, as written,
#                                       on the server's tables (URL may carry a search_path)
#   citus_cluster.sh kill DIR NODE      kill -9 of NODE's postmaster (coordinator, worker1, worker2)
#   citus_cluster.sh restart DIR NODE   starts NODE again on its port
#   citus_cluster.sh stop DIR [--remove]
# The server binaries are copies of Debian's PostgreSQL 15 in the cache, beside a share folder
# that holds Citus's extension files: PostgreSQL finds its share and library folders relative
# to its binary, so nothing is installed on the system. As root the nodes run as `postgres`.
# Durability stays on (fsync, synchronous_commit), as in scripts/pg_temp.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=13.2.2
tarball=${CITUS_TARBALL:-/work/shared/vendor/citus-$version.tar.gz}
cache=${CITUS_CACHE:-$root/build/citus}
pgbin=/usr/lib/postgresql/15/bin
tree=$cache/pg/lib/postgresql/15/bin  # the copied binaries; share/ and lib/ found relative to them

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
fail() { echo "citus_cluster: $*" >&2; exit 1; }

build() {
  [ -f "$tarball" ] || fail "no Citus source at $tarball"
  [ -x "$pgbin/postgres" ] || fail "PostgreSQL 15 server binaries not found in $pgbin"
  [ -x "$pgbin/pg_config" ] && [ -f /usr/include/postgresql/15/server/postgres.h ] \
    || fail "PostgreSQL 15 server headers missing (postgresql-server-dev-15)"
  local stamp="$version $(stat -c %s "$tarball") $("$pgbin/postgres" --version)"
  [ -f "$cache/stamp" ] && [ "$(cat "$cache/stamp")" = "$stamp" ] && return 0
  rm -rf "$cache"
  mkdir -p "$cache/src"
  tar xzf "$tarball" -C "$cache/src" --strip-components=1
  # PostgreSQL 15.18 declares have_createdb_privilege in commands/dbcommands.h, which Citus's
  # pg_version_compat.h defines again: Citus's copy gets another name. No LLVM bitcode (with_llvm).
  (cd "$cache/src" \
    && ./configure PG_CONFIG="$pgbin/pg_config" --without-libcurl \
      CPPFLAGS=-Dhave_createdb_privilege=citus_have_createdb_privilege >"$cache/configure.log" 2>&1 \
    && make -j"$(nproc)" with_llvm=no >"$cache/make.log" 2>&1 \
    && make install DESTDIR="$cache/stage" with_llvm=no >"$cache/install.log" 2>&1) \
    || { tail -20 "$cache"/*.log >&2; fail "building Citus failed (logs in $cache)"; }
  # The server tree: Debian's files linked, its binaries copied (a link would resolve to /usr).
  local pg=$cache/pg
  mkdir -p "$tree" "$pg/lib/postgresql/15/lib" "$pg/share/postgresql/15/extension"
  cp "$pgbin/postgres" "$pgbin/initdb" "$pgbin/pg_ctl" "$tree/"
  ln -s /usr/lib/postgresql/15/lib/* "$pg/lib/postgresql/15/lib/"
  for f in /usr/share/postgresql/15/*; do [ "$(basename "$f")" = extension ] || ln -s "$f" "$pg/share/postgresql/15/"; done
  ln -s /usr/share/postgresql/15/extension/* "$pg/share/postgresql/15/extension/"
  cp "$cache"/stage/usr/lib/postgresql/15/lib/*.so "$pg/lib/postgresql/15/lib/"
  cp "$cache"/stage/usr/share/postgresql/15/extension/* "$pg/share/postgresql/15/extension/"
  chmod -R a+rX "$cache"
  echo "$stamp" >"$cache/stamp"
}

psql_at() {  # port, SQL
  "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$1" -U postgres -d postgres -At -c "$2"
}

start_node() {  # dir/node
  local d=$1
  as_owner "$tree/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 60 -o "-p $(cat "$d/port") -k $d" start >/dev/null
}

init_node() {  # dir/node shards
  local d=$1 shards=$2
  mkdir -p "$d"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$d"
  as_owner "$tree/initdb" -D "$d/data" -U postgres -A trust --no-sync -E UTF8 >"$d/initdb.log" 2>&1 \
    || { cat "$d/initdb.log" >&2; return 1; }
  as_owner tee -a "$d/data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
max_connections = 400
shared_buffers = 128MB
fsync = on
synchronous_commit = on
shared_preload_libraries = 'citus'
citus.shard_count = $shards
# The nodes speak to each other on loopback without TLS.
citus.node_conninfo = 'sslmode=disable'
EOF
  # A free port: other runs on this machine may hold the first few tried.
  local attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    echo $((50000 + (RANDOM * 32768 + RANDOM) % 10000)) >"$d/port"
    start_node "$d" && { psql_at "$(cat "$d/port")" "CREATE EXTENSION citus"; return 0; }
  done
  cat "$d/server.log" >&2
  return 1
}

stop_node() {
  [ -f "$1/data/postmaster.pid" ] && as_owner "$tree/pg_ctl" -D "$1/data" -m fast -w stop >/dev/null 2>&1
  true
}

nodes=(coordinator worker1 worker2)

case "${1:-}" in
  build) build ;;
  start)
    dir=$2 shards=32
    [ "${3:-}" = --shards ] && shards=$4
    build
    for n in "${nodes[@]}"; do stop_node "$dir/$n"; done
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    for n in "${nodes[@]}"; do init_node "$dir/$n" "$shards"; done
    c=$(cat "$dir/coordinator/port")
    psql_at "$c" "SELECT citus_set_coordinator_host('127.0.0.1', $c)" >/dev/null
    for n in worker1 worker2; do psql_at "$c" "SELECT citus_add_node('127.0.0.1', $(cat "$dir/$n/port"))" >/dev/null; done
    echo "$root/scripts/citus_cluster.sh" >"$dir/script"  # for tests that take a node down
    echo "postgresql://postgres@127.0.0.1:$c/postgres" | tee "$dir/url"
    ;;
  distribute)
    # The block that follows "With Citus" in the scaling notes, statement by statement.
    url=$2
    sql=$(awk '/^With Citus/ {on = 1} on && /^```sql/ {grab = 1; next} grab && /^```/ {exit} grab' "$root/docs/scaling.md")
    [ -n "$sql" ] || fail "no Citus statements found in docs/scaling.md"
    PGOPTIONS="-c client_min_messages=warning" "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -At "$url" -f - >/dev/null <<<"$sql"
    ;;
  kill)
    pid=$(head -1 "$2/$3/data/postmaster.pid")
    kill -9 "$pid"
    ;;
  restart)
    # A killed postmaster's backends take a moment to notice and leave its shared memory.
    for attempt in $(seq 50); do
      start_node "$2/$3" 2>/dev/null && exit 0
      sleep 0.2
    done
    start_node "$2/$3"
    ;;
  stop)
    dir=$2
    for n in "${nodes[@]}"; do stop_node "$dir/$n"; done
    [ "${3:-}" = --remove ] && rm -rf "$dir"
    true
    ;;
  *) echo "usage: $0 build | start DIR [--shards N] | distribute URL | kill DIR NODE | restart DIR NODE | stop DIR [--remove]" >&2; exit 2 ;;
esac
