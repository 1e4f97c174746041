#!/bin/sh
# Runs a gtest filter of the unit tests inside a private session bus, with
# HOME and XDG folders in a temporary folder and no display (an unlock prompt
# must never open).
#   with_session_bus.sh keyring BINARY FILTER   an unlocked gnome-keyring-daemon
#   with_session_bus.sh silent  BINARY FILTER   no Secret Service answers
set -eu
mode=$1
binary=$2
filter=$3

for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "with_session_bus: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export TAMLO_TEST_SESSION_BUS="$mode"

case "$mode" in
  keyring)
    # The daemon ends with the bus when dbus-run-session returns.
    exec dbus-run-session -- sh -c '
      printf %s tamlo-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
      exec "$0" --gtest_filter="$1"' "$binary" "$filter"
    ;;
  silent)
    exec dbus-run-session -- "$binary" --gtest_filter="$filter"
    ;;
  *)
    echo "with_session_bus: unknown mode $mode" >&2
    exit 2
    ;;
esac
