#!/usr/bin/env bash
# Outside-tool load figures for the backend, all on loopback. Builds nothing: run it against a
# release build (scripts/build.sh release). Installs its own tools (wrk, PostgreSQL 15) when
# missing, so the project's default set-up stays small.
#
# Per run: wrk with C connections against the release hilo-server for /noop and for durable
# AddCurrency (a player per connection, a fresh idempotency key per request), the server's CPU
# per request for both; then a throwaway PostgreSQL (fsync and synchronous_commit on) with
# pgbench at C clients for one UPDATE ... RETURNING per transaction and for the AddCurrency
# equivalent (the UPDATE plus a ledger INSERT in one transaction); and, when the server was
# built with the PostgreSQL engine, durable AddCurrency again over that PostgreSQL; and a durable
# peer on the same disk: redis-server with `--appendonly yes --appendfsync always`, redis-benchmark
# with C clients for INCR (and PING, its own no-op). Prints each run and the medians with the
# ratios the goals name. Then the PostgreSQL engine beside pgbench's UPDATE + INSERT and pgbench
# calling the engine's own grant function, and, when scripts/citus_cluster.sh can build Citus, a
# Citus cluster (coordinator + two workers, this machine), side by side with the database's CPU
# per request and the answers that failed.
#
#   HILO_LOAD_RUNS (3)  HILO_LOAD_SECONDS (8)  HILO_LOAD_CONNECTIONS (64)  HILO_LOAD_WRK_THREADS (4)
#   HILO_SERVER (build/release/hilo-server)  HILO_LOAD_DATA (a folder on the disk under test)
#   HILO_LOAD_PG (1; 0 skips PostgreSQL)  HILO_LOAD_CITUS (1; 0 skips the Citus cluster)
#   HILO_LOAD_REDIS (1; 0 skips redis)  HILO_LOAD_MAIN (1; 0 skips the first table: SQLite, redis)
#   HILO_LOAD_PLAYERS (the connections' count): distinct players the grants go to
#   HILO_LOAD_LEDGER (0): when set, each run also makes a second data folder, writes that many
#     older ledger entries (of 100,000 other players) into its shards in one transaction each,
#     signs its players in and runs the durable load on it: the "add_L" column
#   HILO_SERVER_ARGS: more options for hilo-server serve
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
server="${HILO_SERVER:-$root/build/release/hilo-server}"
runs=${HILO_LOAD_RUNS:-3}
secs=${HILO_LOAD_SECONDS:-8}
conns=${HILO_LOAD_CONNECTIONS:-64}
wrk_threads=${HILO_LOAD_WRK_THREADS:-4}
with_pg=${HILO_LOAD_PG:-1}
with_redis=${HILO_LOAD_REDIS:-1}
players=${HILO_LOAD_PLAYERS:-$conns}
ledger_rows=${HILO_LOAD_LEDGER:-0}

[ -x "$server" ] || { echo "no server at $server: build it first (scripts/build.sh release)" >&2; exit 1; }

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v curl >/dev/null || need+=(curl)
if [ "$ledger_rows" -gt 0 ] && ! command -v sqlite3 >/dev/null; then need+=(sqlite3); fi
if [ "$with_redis" = 1 ] && ! command -v redis-server >/dev/null; then need+=(redis-server); fi
if [ "$with_pg" = 1 ] && ! "$root/scripts/pg_temp.sh" bindir >/dev/null 2>&1; then need+=(postgresql-15 postgresql-client-15); fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  as_root=(); [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d "${HILO_LOAD_DATA:-${TMPDIR:-/tmp}}/hilo-load.XXXXXX")
chmod 755 "$work"  # the PostgreSQL user must reach its folder inside
server_pid=""
pg_dir="$work/pg"
# The title's grant limits (adds per player and minute) would refuse nearly all of the load.
cp -r "$root/config" "$work/config"
perl -0pi -e 's/,\s*"maxAddsPerMinute":\s*\d+//g' "$work/config/title.json"
# Nor may the sign-ins of many players from one address be turned away.
perl -0pi -e 's/"limits":\s*\{/"limits": {"signInBurstPerAddress": 1000000000, /' "$work/config/title.json"
redis_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$redis_pid" ] && kill "$redis_pid" 2>/dev/null && wait "$redis_pid" 2>/dev/null || true
  [ -d "$pg_dir/data" ] && "$root/scripts/pg_temp.sh" stop "$pg_dir" || true
  [ -d "$work/citus" ] && "$root/scripts/citus_cluster.sh" stop "$work/citus" || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port for PostgreSQL: below the range the kernel hands out to outgoing connections (wrk's
# and curl's), and held by no socket at all.
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((10000 + RANDOM % 20000))
    ss -tan "( sport = :$p )" 2>/dev/null | grep -q ":$p" || { echo "$p"; return; }
  done
  echo 0
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
clk_tck=$(getconf CLK_TCK)

# start_server DATA_ARGS...: starts hilo-server, sets $server_pid and $base (the server picks a
# free port itself and says which); stops the bench with the server's output when it fails.
start_server() {
  # shellcheck disable=SC2086
  "$server" serve --port 0 --threads $((conns + 32)) --config "$work/config" "$@" ${HILO_SERVER_ARGS:-} >"$work/server.log" 2>&1 &
  server_pid=$!
  base=""
  for _ in $(seq 100); do
    [ -n "$base" ] || base=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/server.log" | head -n 1)
    [ -n "$base" ] && curl -s -o /dev/null "$base/noop" -d '{}' && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "hilo-server did not answer${base:+ on $base}; its output:" >&2
  cat "$work/server.log" >&2
  exit 1
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# A ticket per player (signed in over 16 keep-alive connections: 100,000 players take ~40 s);
# wrk's Lua hands them out round-robin with a fresh key per request.
write_lua() {
  local lua=$1; shift
  {
    echo 'local tickets = {'
    /usr/bin/python3 "$root/bench/sign_in_many.py" "$base" "$RANDOM$RANDOM" "$players" 16 ||
      { echo "sign-ins on $base failed" >&2; exit 1; }
    echo '}'
    cat <<'LUA'
-- `tid` is each thread's own global, set by setup(): a local of that name would hide it, every
-- thread would send the same keys, and most requests would be answered as retries.
local n = 0
local counter = 0
function setup(thread) counter = counter + 1; thread:set("tid", counter) end
function init(args) tid = tonumber(tid) or 0 end
function request()
  n = n + 1
  local t = tickets[((n + tid * 7) % #tickets) + 1]
  return wrk.format("POST", wrk.path, {
    ["Content-Type"] = "application/json",
    ["X-Session-Ticket"] = t,
    ["Idempotency-Key"] = string.format("load-%d-%d-%d", tid, n, os.time())
  }, '{"currencyCode":"CO","amount":1}')
end
LUA
  } >"$lua"
}

# wrk_run PATH LUA -> "rps p99_ms cpu_us_per_request"
wrk_run() {
  local path=$1 lua=$2 out c0 c1 rps p99 reqs
  c0=$(cpu_ticks "$server_pid")
  out=$(wrk -t"$wrk_threads" -c"$conns" -d"${secs}s" --latency -s "$lua" "$base$path")
  c1=$(cpu_ticks "$server_pid")
  rps=$(awk '/^Requests\/sec:/{print $2}' <<<"$out")
  reqs=$(awk '/requests in/{print $1}' <<<"$out")
  p99=$(awk '$1=="99%"{v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  if grep -q "Non-2xx" <<<"$out"; then echo "warning: $(grep Non-2xx <<<"$out") on $path" >&2; fi
  awk -v r="$rps" -v p="$p99" -v c=$((c1 - c0)) -v n="$reqs" -v hz="$clk_tck" \
    'BEGIN{printf "%.0f %.2f %.1f\n", r, p, (n > 0 ? c * 1e6 / hz / n : 0)}'
}

pgbench_run() {  # FILE -> tps; the p99 latency in ms goes to $work/pg_p99
  local logs tps
  logs=$(mktemp -d "$work/pglog.XXXXXX")
  tps=$(cd "$logs" && pgbench -n -M prepared -c "$conns" -j 8 -T "$secs" -l -f "$1" "$pg_url" 2>/dev/null |
    awk '/^tps/{print int($3); exit}')
  cat "$logs"/pgbench_log.* 2>/dev/null | awk '{print $3}' | sort -n |
    awk '{a[NR]=$1} END{printf "%.2f\n", NR ? a[int(NR * 0.99)] / 1000 : 0}' >"$work/pg_p99"
  rm -rf "$logs"
  echo "$tps"
}

# fill_ledger DATA_DIR ROWS: older grants of other players, split over the shards, by the server's
# own tables (the server is stopped). Player ids look like the server's (16 hex digits), so the
# entries spread over the whole player index as real ones would.
fill_ledger() {
  local dir=$1 rows=$2 files n f
  files=("$dir"/players-*.db)
  n=$((rows / ${#files[@]}))
  for f in "${files[@]}"; do
    sqlite3 "$f" <<SQL
BEGIN;
WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < $n)
INSERT INTO ledger(player_id, code, delta, balance_after, operation, time_ms)
  SELECT printf('%08X%08X', (i % 100000) * 2654435761 % 4294967296, (i % 100000 + 12345) * 2246822519 % 4294967296), 'CO', 1 + i % 50, i, 'AddCurrency',
         CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 3600000 - (i % 2592000) * 1000 FROM g;
COMMIT;
SQL
  done
}

median() { sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# redis-server, durable per command, in the bench's folder (the disk under test).
if [ "$with_redis" = 1 ]; then
  redis_port=$(free_port)
  mkdir -p "$work/redis"
  redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$work/redis" --appendonly yes --appendfsync always \
    --save '' --daemonize no >"$work/redis.log" 2>&1 &
  redis_pid=$!
  for _ in $(seq 50); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.1; done
fi
redis_run() {  # COMMAND -> requests/s and CPU us per request
  local c0 c1 n=$((secs * 60000)) out rps
  c0=$(cpu_ticks "$redis_pid")
  out=$(redis-benchmark -p "$redis_port" -c "$conns" -n "$n" -r "$((players > 10000 ? players : 10000))" -t "$1" -q 2>/dev/null | tr '\r' '\n' | grep -i "requests per second" | tail -1)
  c1=$(cpu_ticks "$redis_pid")
  rps=$(awk '{for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.]+$/) {print $i; exit}}' <<<"$out")
  awk -v r="$rps" -v c=$((c1 - c0)) -v n="$n" -v hz="$clk_tck" 'BEGIN{printf "%.0f %.1f\n", r, c * 1e6 / hz / n}'
}

if [ "$with_pg" = 1 ]; then
  pg_url=$("$root/scripts/pg_temp.sh" start "$pg_dir" "$(free_port)")
  peer_rows=$((players > 10000 ? players : 10000))
  sed "s/PEER_ROWS/$peer_rows/" <<'SQL' | PGOPTIONS="-c client_min_messages=warning" psql -q "$pg_url" >/dev/null
CREATE TABLE bench_balances (player_id text NOT NULL, code text NOT NULL, amount bigint NOT NULL, PRIMARY KEY (player_id, code));
CREATE TABLE bench_ledger (id bigserial PRIMARY KEY, player_id text NOT NULL, code text NOT NULL, delta bigint NOT NULL,
  balance_after bigint NOT NULL, operation text NOT NULL, time_ms bigint NOT NULL);
INSERT INTO bench_balances SELECT 'p' || g, 'CO', 0 FROM generate_series(1, PEER_ROWS) g;
SQL
  cat >"$work/update.sql" <<'SQL'
\set p random(1, PEER_ROWS)
UPDATE bench_balances SET amount = amount + 1 WHERE player_id = 'p' || :p AND code = 'CO' RETURNING amount;
SQL
  cat >"$work/update_ledger.sql" <<'SQL'
\set p random(1, PEER_ROWS)
BEGIN;
UPDATE bench_balances SET amount = amount + 1 WHERE player_id = 'p' || :p AND code = 'CO' RETURNING amount;
INSERT INTO bench_ledger (player_id, code, delta, balance_after, operation, time_ms) VALUES ('p' || :p, 'CO', 1, 0, 'AddCurrency', 0);
END;
SQL
  # As many rows as the server's players (10,000 at least), updated at random.
  sed -i "s/PEER_ROWS/$peer_rows/" "$work/update.sql" "$work/update_ledger.sql"
  pg_engine=0
  "$server" serve --help 2>&1 | grep -q -- '--database' && pg_engine=1
fi

if [ "${HILO_LOAD_MAIN:-1}" = 1 ]; then
printf "%-4s %9s %7s %7s | %9s %7s %7s | %6s %6s | %9s %9s | %9s %7s | %8s %8s %6s | %8s %7s | %7s\n" run noop p99ms cpu_us add p99ms cpu_us ratio cpuX \
  pg_update pg_upd+ins srv_pg p99ms r_incr r_ping r_cpuX add_L p99ms pg_p99
: >"$work/rows"
for run in $(seq "$runs"); do
  rm -rf "$work/data"
  start_server --data-dir "$work/data"
  write_lua "$work/load.lua"
  read -r n_rps n_p99 n_cpu < <(wrk_run /noop "$work/load.lua")
  read -r a_rps a_p99 a_cpu < <(wrk_run /api/AddCurrency "$work/load.lua")
  stop_server
  l_rps=0 l_p99=0
  if [ "$ledger_rows" -gt 0 ]; then
    # A folder of its own, filled before its players sign in, so that it differs from the fresh
    # one by the filled entries alone (not by what the fresh run left).
    rm -rf "$work/data-ledger"
    start_server --data-dir "$work/data-ledger"
    stop_server
    fill_ledger "$work/data-ledger" "$ledger_rows"
    start_server --data-dir "$work/data-ledger"
    write_lua "$work/load-ledger.lua"
    read -r l_rps l_p99 _ < <(wrk_run /api/AddCurrency "$work/load-ledger.lua")
    stop_server
    rm -rf "$work/data-ledger"
  fi
  u_tps=0 u_p99=0 ul_tps=0 s_rps=0 s_p99=0
  if [ "$with_pg" = 1 ]; then
    u_tps=$(pgbench_run "$work/update.sql")
    u_p99=$(cat "$work/pg_p99")
    ul_tps=$(pgbench_run "$work/update_ledger.sql")
    if [ "$pg_engine" = 1 ]; then
      PGOPTIONS="-c client_min_messages=warning" psql -q "$pg_url" -c "DROP DATABASE IF EXISTS hilo_load" -c "CREATE DATABASE hilo_load"
      start_server --database "${pg_url%/postgres}/hilo_load"
      write_lua "$work/load.lua"
      read -r s_rps s_p99 _ < <(wrk_run /api/AddCurrency "$work/load.lua")
      stop_server
    fi
  fi
  r_incr=0 r_ping=0 r_cpux=0
  if [ "$with_redis" = 1 ]; then
    read -r r_ping r_ping_cpu < <(redis_run ping)
    read -r r_incr r_incr_cpu < <(redis_run incr)
    r_cpux=$(awk -v a="$r_incr_cpu" -v n="$r_ping_cpu" 'BEGIN{printf "%.2f", (n > 0 ? a / n : 0)}')
  fi
  ratio=$(awk -v a="$a_rps" -v n="$n_rps" 'BEGIN{printf "%.2f", (n > 0 ? a / n : 0)}')
  cpux=$(awk -v a="$a_cpu" -v n="$n_cpu" 'BEGIN{printf "%.2f", (n > 0 ? a / n : 0)}')
  printf "%-4s %9s %7s %7s | %9s %7s %7s | %6s %6s | %9s %9s | %9s %7s | %8s %8s %6s | %8s %7s | %7s\n" "$run" "$n_rps" "$n_p99" "$n_cpu" "$a_rps" "$a_p99" \
    "$a_cpu" "$ratio" "$cpux" "$u_tps" "$ul_tps" "$s_rps" "$s_p99" "$r_incr" "$r_ping" "$r_cpux" "$l_rps" "$l_p99" "$u_p99"
  echo "$n_rps $n_p99 $n_cpu $a_rps $a_p99 $a_cpu $ratio $cpux $u_tps $ul_tps $s_rps $s_p99 $r_incr $r_ping $r_cpux $l_rps $l_p99 $u_p99" >>"$work/rows"
done

col() { awk -v c="$1" '{print $c}' "$work/rows" | median; }
n=$(col 1) a=$(col 4) u=$(col 9) ul=$(col 10) s=$(col 11)
echo
echo "medians of $runs runs, $conns connections, $players players, ${secs}s each:"
printf "  no-op %s req/s (p99 %s ms, %s us CPU/request); durable AddCurrency %s req/s (p99 %s ms, %s us CPU/request)\n" \
  "$n" "$(col 2)" "$(col 3)" "$a" "$(col 5)" "$(col 6)"
printf "  AddCurrency / no-op: %s; CPU per durable request / no-op's: %s (goal <= 2)\n" "$(col 7)" "$(col 8)"
if [ "$ledger_rows" -gt 0 ]; then
  printf "  with %s more ledger entries: AddCurrency %s req/s (p99 %s ms), %s of the fresh ledger's (goal >= 0.95)\n" \
    "$ledger_rows" "$(col 16)" "$(col 17)" "$(awk -v l="$(col 16)" -v a="$a" 'BEGIN{printf "%.2f", (a > 0 ? l / a : 0)}')"
fi
if [ "$with_redis" = 1 ]; then
  printf "  redis-server appendfsync always: INCR %s req/s, PING %s (INCR's CPU per request / PING's: %s)\n" "$(col 13)" "$(col 14)" "$(col 15)"
  awk -v a="$a" -v r="$(col 13)" 'BEGIN{printf "  AddCurrency / redis INCR: %.2f (goal >= 1.0)\n", (r > 0 ? a / r : 0)}'
fi
if [ "$with_pg" = 1 ]; then
  printf "  PostgreSQL pgbench: UPDATE ... RETURNING %s tps (p99 %s ms, %s rows at random); UPDATE + ledger INSERT %s tps\n" \
    "$u" "$(col 18)" "$peer_rows" "$ul"
  awk -v a="$a" -v u="$u" -v ul="$ul" 'BEGIN{printf "  AddCurrency / PostgreSQL single UPDATE: %.2f (goal >= 1.0); / UPDATE + INSERT: %.2f\n", a/u, a/ul}'
  [ "$pg_engine" = 1 ] && printf "  hilo-server on PostgreSQL: durable AddCurrency %s req/s (p99 %s ms) beside %s on SQLite\n" "$s" "$(col 12)" "$a"
fi
fi

# PostgreSQL and a Citus cluster (a coordinator and two workers on this machine, 32 shards, built
# by scripts/citus_cluster.sh) under the same load, side by side: req/s, p99, the answers that
# were not 2xx (and wrk's socket errors), and the database's CPU per request: every process of
# every node (postmasters and their children), sampled around the run. HILO_LOAD_CITUS (1; 0
# skips the cluster).
db_ticks() {  # DATA_DIR... -> CPU ticks of each node's postmaster and its children, summed
  local d pm sum=0 p
  for d in "$@"; do
    pm=$(head -1 "$d/postmaster.pid")
    # Backends that exited (pgbench's, at the end of its run) left theirs in the postmaster's
    # count of its waited-for children.
    sum=$((sum + $(awk '{print $16 + $17}' "/proc/$pm/stat")))
    for p in "$pm" $(pgrep -P "$pm"); do
      [ -r "/proc/$p/stat" ] && sum=$((sum + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
    done
  done
  echo "$sum"
}
# wrk_db_run PATH LUA DATA_DIR... -> "rps p99_ms db_us_per_request errors"
wrk_db_run() {
  local path=$1 lua=$2 out c0 c1 rps p99 reqs errs
  shift 2
  c0=$(db_ticks "$@")
  out=$(wrk -t"$wrk_threads" -c"$conns" -d"${secs}s" --latency -s "$lua" "$base$path")
  c1=$(db_ticks "$@")
  rps=$(awk '/^Requests\/sec:/{print $2}' <<<"$out")
  reqs=$(awk '/requests in/{print $1}' <<<"$out")
  p99=$(awk '$1=="99%"{v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  errs=$(awk '/Non-2xx/{n += $NF} /Socket errors/{gsub(/,/, ""); n += $4 + $6 + $8 + $10} END{print n + 0}' <<<"$out")
  awk -v r="$rps" -v p="$p99" -v c=$((c1 - c0)) -v n="$reqs" -v hz="$clk_tck" -v e="$errs" \
    'BEGIN{printf "%.0f %.2f %.1f %d\n", r, p, (n > 0 ? c * 1e6 / hz / n : 0), e}'
}

# pgbench calling the grant's own function (what the engine sends for each AddCurrency, with a
# fresh idempotency key), on the engine's database: the same work in the database without the
# HTTP server in front, over the same 10,000 rows as pgbench's UPDATE + INSERT.
cat >"$work/grant_function.sql" <<'SQL'
\set p random(1, 10000)
\set k random(1, 1000000000)
SELECT o_outcome, o_balance FROM hilo_change_balance('p' || :p, 'CO', 1, -2147483648, 'AddCurrency', 1767225600000,
  'k' || :k || '-' || :client_id, '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef',
  '{"code":200,"status":"OK","data":{"CurrencyCode":"CO","Balance":', ',"BalanceChange":1}}', NULL);
SQL
# pgbench_db_run FILE URL -> "tps db_us_per_transaction"
pgbench_db_run() {
  local b0 b1 tps
  b0=$(db_ticks "$pg_dir/data")
  tps=$(pgbench -n -M prepared -c "$conns" -j 8 -T "$secs" -f "$1" "$2" 2>/dev/null | awk '/^tps/{print int($3); exit}')
  b1=$(db_ticks "$pg_dir/data")
  awk -v c=$((b1 - b0)) -v t="${tps:-0}" -v s="$secs" -v hz="$clk_tck" 'BEGIN{printf "%d %.1f\n", t, (t > 0 ? c * 1e6 / hz / (t * s) : 0)}'
}

with_citus=${HILO_LOAD_CITUS:-1}
if [ "$with_pg" = 1 ] && [ "$pg_engine" = 1 ]; then
  citus_url=""
  if [ "$with_citus" = 1 ]; then
    if ! "$root/scripts/citus_cluster.sh" build >/dev/null 2>"$work/citus-build.log"; then
      echo "Citus cannot build here ($(tail -1 "$work/citus-build.log")): the cluster's figures are skipped"
    else
      citus_url=$("$root/scripts/citus_cluster.sh" start "$work/citus")
      citus_nodes=("$work/citus/coordinator/data" "$work/citus/worker1/data" "$work/citus/worker2/data")
      # The server makes the tables; the statements of docs/scaling.md distribute them, empty.
      start_server --database "$citus_url"
      stop_server
      "$root/scripts/citus_cluster.sh" distribute "$citus_url"
    fi
  fi
  echo
  printf "%-4s %9s %7s | %9s %7s | %9s %7s %7s %5s | %9s %7s %7s %5s\n" run pgb_u+i db_us pgb_fn db_us pg_add p99ms db_us errs \
    citus_add p99ms db_us errs
  : >"$work/dbrows"
  for run in $(seq "$runs"); do
    # pgbench's UPDATE + ledger INSERT once more, for its database CPU per transaction.
    read -r b_tps b_db < <(pgbench_db_run "$work/update_ledger.sql" "$pg_url")
    PGOPTIONS="-c client_min_messages=warning" psql -q "$pg_url" -c "DROP DATABASE IF EXISTS hilo_load" -c "CREATE DATABASE hilo_load"
    start_server --database "${pg_url%/postgres}/hilo_load"
    write_lua "$work/load.lua"
    read -r p_rps p_p99 p_db p_err < <(wrk_db_run /api/AddCurrency "$work/load.lua" "$pg_dir/data")
    stop_server
    psql -q "${pg_url%/postgres}/hilo_load" -c "INSERT INTO balances SELECT 'p' || g, 'CO', 0 FROM generate_series(1, 10000) g"
    read -r f_tps f_db < <(pgbench_db_run "$work/grant_function.sql" "${pg_url%/postgres}/hilo_load")
    c_rps=0 c_p99=0 c_db=0 c_err=0
    if [ -n "$citus_url" ]; then
      start_server --database "$citus_url"
      write_lua "$work/load.lua"
      read -r c_rps c_p99 c_db c_err < <(wrk_db_run /api/AddCurrency "$work/load.lua" "${citus_nodes[@]}")
      stop_server
    fi
    printf "%-4s %9s %7s | %9s %7s | %9s %7s %7s %5s | %9s %7s %7s %5s\n" "$run" "$b_tps" "$b_db" "$f_tps" "$f_db" \
      "$p_rps" "$p_p99" "$p_db" "$p_err" "$c_rps" "$c_p99" "$c_db" "$c_err"
    echo "$p_rps $p_p99 $p_db $p_err $c_rps $c_p99 $c_db $c_err $b_tps $b_db $f_tps $f_db" >>"$work/dbrows"
  done
  dcol() { awk -v c="$1" '{print $c}' "$work/dbrows" | median; }
  echo
  echo "medians of $runs runs, $conns connections, $players players (pgbench: 10,000 rows), ${secs}s each:"
  printf "  pgbench UPDATE + ledger INSERT: %s tps, %s us of database CPU per transaction\n" "$(dcol 9)" "$(dcol 10)"
  printf "  pgbench calling the grant's function: %s tps, %s us of database CPU per transaction\n" "$(dcol 11)" "$(dcol 12)"
  printf "  PostgreSQL engine: AddCurrency %s req/s (p99 %s ms), %s us of database CPU per request, %s errors\n" \
    "$(dcol 1)" "$(dcol 2)" "$(dcol 3)" "$(dcol 4)"
  # Each run's own ratio (same minutes), then their median.
  awk '{print ($9 > 0 ? $1 / $9 : 0)}' "$work/dbrows" | median |
    awk '{printf "  PostgreSQL engine / pgbench UPDATE + INSERT: %.2f (median of the runs'"'"' ratios; goal >= 0.8)\n", $1}'
  awk '{print ($11 > 0 ? $1 / $11 : 0)}' "$work/dbrows" | median |
    awk '{printf "  PostgreSQL engine / pgbench calling its function: %.2f\n", $1}'
  if [ -n "$citus_url" ]; then
    printf "  Citus (coordinator + 2 workers): %s req/s (p99 %s ms), %s us of database CPU per request, %s errors\n" \
      "$(dcol 5)" "$(dcol 6)" "$(dcol 7)" "$(dcol 8)"
    awk -v c="$(dcol 5)" -v p="$(dcol 1)" -v cd="$(dcol 7)" -v pd="$(dcol 3)" \
      'BEGIN{printf "  Citus / PostgreSQL: %.2f req/s, %.2f database CPU per request\n", (p > 0 ? c/p : 0), (pd > 0 ? cd/pd : 0)}'
  fi
fi
exit 0
