#!/usr/bin/env bash
# Runs realtime_screens_bench with what it needs: its own Xvfb, a private
# home, and a throwaway PostgreSQL with the stand-in from the build.
#   bench/sync/run_realtime_screens.sh BUILD [EDITS] [WARMUP] [OUT.tsv]
# To measure on a shared machine, pin the whole run (the apps, the stand-in
# and the database inherit it):
#   flock /work/wt/measure.lock taskset -c 0,1 bench/sync/run_realtime_screens.sh build
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(cd "${1:?usage: run_realtime_screens.sh BUILD [EDITS] [WARMUP] [OUT.tsv]}" && pwd)
shift
TMP=$(mktemp -d /tmp/tamlo-screens.XXXXXX)
export HOME="$TMP/home" TAMLO_TEST_BINARY_DIR="$BUILD"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# No session bus: the secure store fails at once instead of prompting.
unset DBUS_SESSION_BUS_ADDRESS
XVFB_PID=
cleanup() {
  set +e
  if declare -F stop_throwaway_backend >/dev/null; then stop_throwaway_backend; fi
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp -noreset 3>"$TMP/display" 2>"$TMP/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$TMP/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '\n' <"$TMP/display")"
source "$ROOT/scripts/lib/throwaway_backend.sh"
start_throwaway_backend "$BUILD"
"$BUILD/bin/realtime_screens_bench" "$@"
