# Throwaway PostgreSQL 15 cluster plus tamlo-backend for the server, ui and e2e tests.
# Source this file, then:
#   start_throwaway_backend BUILD_DIR   starts both and exports the TAMLO_* variables
#   stop_throwaway_backend              stops what start_throwaway_backend started
# Safe to call stop more than once (e.g. from a trap), and under set -euo pipefail.

TAMLO_PG_BIN=${TAMLO_PG_BIN:-/usr/lib/postgresql/15/bin}

# A port nobody listens on right now (PostgreSQL retries on a clash below).
_tb_random_port() {
  local port
  while :; do
    port=$(( (RANDOM << 15 | RANDOM) % 20000 + 30000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# PostgreSQL refuses to run as root: as root use the postgres user, else ourselves.
_tb_as_postgres() {
  if [ "$(id -u)" = 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    (cd / && "$@")
  fi
}

_tb_pg_owner() {
  if [ "$(id -u)" = 0 ]; then echo postgres; else id -un; fi
}

start_throwaway_backend() {
  local build_dir=${1:?usage: start_throwaway_backend BUILD_DIR}
  local bin="$build_dir/bin/tamlo-backend"
  if [ ! -x "$bin" ]; then
    echo "[backend] $bin is missing: build the tamlo-backend target first" >&2
    return 1
  fi
  bin=$(cd "$(dirname "$bin")" && pwd)/tamlo-backend

  _TB_DIR=$(mktemp -d /tmp/tamlo-backend.XXXXXX) || return 1
  chmod 755 "$_TB_DIR"
  mkdir -p "$_TB_DIR/pg" "$_TB_DIR/data" "$_TB_DIR/sock"
  touch "$_TB_DIR/postgres.log"
  chown "$(_tb_pg_owner)" "$_TB_DIR/pg" "$_TB_DIR/sock" "$_TB_DIR/postgres.log"
  chmod 700 "$_TB_DIR/pg"

  if ! _tb_as_postgres "$TAMLO_PG_BIN/initdb" -D "$_TB_DIR/pg" -U postgres -A trust \
      --encoding=UTF8 --locale=C.UTF-8 >"$_TB_DIR/initdb.log" 2>&1; then
    echo "[backend] initdb failed:" >&2
    cat "$_TB_DIR/initdb.log" >&2
    return 1
  fi
  # Trust only on loopback; no other host may connect.
  cat >"$_TB_DIR/pg/pg_hba.conf" <<'HBA'
local all all trust
host all all 127.0.0.1/32 trust
host all all ::1/128 trust
HBA
  chown "$(_tb_pg_owner)" "$_TB_DIR/pg/pg_hba.conf"

  local pg_port started= _attempt
  for _attempt in 1 2 3 4 5; do
    pg_port=$(_tb_random_port)
    if _tb_as_postgres "$TAMLO_PG_BIN/pg_ctl" -D "$_TB_DIR/pg" -w -t 30 -l "$_TB_DIR/postgres.log" \
        -o "-p $pg_port -c listen_addresses=127.0.0.1 -k $_TB_DIR/sock -c max_connections=200 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start >/dev/null; then
      started=1
      break
    fi
  done
  if [ -z "$started" ]; then
    echo "[backend] postgres did not start:" >&2
    cat "$_TB_DIR/postgres.log" >&2
    return 1
  fi
  _TB_PG_STARTED=1

  if ! _tb_as_postgres "$TAMLO_PG_BIN/createdb" -h 127.0.0.1 -p "$pg_port" -U postgres tamlo; then
    echo "[backend] createdb failed" >&2
    return 1
  fi

  local secret
  secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
  local conf="$_TB_DIR/backend.conf"
  (umask 077 && cat >"$conf" <<CONF
listen = 127.0.0.1:0
database_url = postgresql://postgres@127.0.0.1:$pg_port/tamlo
jwt_secret = $secret
data_dir = $_TB_DIR/data
CONF
  )
  chmod 600 "$conf"

  local keys="$_TB_DIR/keys.env"
  if ! "$bin" --config "$conf" --print-keys >"$keys" 2>"$_TB_DIR/keys.err"; then
    echo "[backend] could not derive the keys:" >&2
    cat "$_TB_DIR/keys.err" >&2
    return 1
  fi
  # shellcheck disable=SC1090
  . "$keys"

  local ready="$_TB_DIR/ready"
  "$bin" --config "$conf" --test-hooks --ready-file "$ready" >"$_TB_DIR/backend.log" 2>&1 &
  _TB_BACKEND_PID=$!

  local i
  for i in $(seq 1 600); do
    [ -s "$ready" ] && break
    if ! kill -0 "$_TB_BACKEND_PID" 2>/dev/null; then
      echo "[backend] tamlo-backend exited:" >&2
      cat "$_TB_DIR/backend.log" >&2
      _TB_BACKEND_PID=
      return 1
    fi
    sleep 0.05
  done
  if [ ! -s "$ready" ]; then
    echo "[backend] tamlo-backend did not come up:" >&2
    cat "$_TB_DIR/backend.log" >&2
    return 1
  fi
  local url
  url=$(cat "$ready")

  export TAMLO_BACKEND_URL="$url"
  export TAMLO_BACKEND_ANON_KEY="$ANON_KEY"
  export TAMLO_BACKEND_SERVICE_KEY="$SERVICE_KEY"
  export TAMLO_TEST_DATABASE_URL="postgresql://postgres@127.0.0.1:$pg_port/tamlo"
  export TAMLO_JWT_SECRET="$secret"
  export TAMLO_BACKEND_DATA_DIR="$_TB_DIR/data"
  export TAMLO_BACKEND_LOG="$_TB_DIR/backend.log"
  unset ANON_KEY SERVICE_KEY
  echo "[backend] stand-in on $url (log $_TB_DIR/backend.log)" >&2
}

stop_throwaway_backend() {
  if [ -n "${_TB_BACKEND_PID:-}" ]; then
    kill "$_TB_BACKEND_PID" 2>/dev/null || true
    wait "$_TB_BACKEND_PID" 2>/dev/null || true
    _TB_BACKEND_PID=
  fi
  if [ -n "${_TB_PG_STARTED:-}" ] && [ -n "${_TB_DIR:-}" ]; then
    _tb_as_postgres "$TAMLO_PG_BIN/pg_ctl" -D "$_TB_DIR/pg" -m fast -w stop >/dev/null 2>&1 || true
    _TB_PG_STARTED=
  fi
  if [ -n "${_TB_DIR:-}" ] && [ -d "$_TB_DIR" ]; then
    rm -rf "$_TB_DIR" || true
    _TB_DIR=
  fi
  unset TAMLO_BACKEND_URL TAMLO_BACKEND_ANON_KEY TAMLO_BACKEND_SERVICE_KEY TAMLO_TEST_DATABASE_URL \
    TAMLO_JWT_SECRET TAMLO_BACKEND_DATA_DIR TAMLO_BACKEND_LOG
}
