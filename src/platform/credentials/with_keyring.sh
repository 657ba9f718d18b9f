#!/bin/sh
# Runs a command against a Secret Service of its own: a keyring daemon in a
# fresh home, its login keyring unlocked, on the session bus that
# dbus-run-session made for this script. Stops the daemon afterwards.
set -eu
home=$(mktemp -d)
export HOME="$home" XDG_RUNTIME_DIR="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_CACHE_HOME="$home/cache"
unset DISPLAY WAYLAND_DISPLAY

printf %s test-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon takes its bus name after the call returns; wait for that event.
gdbus wait --session --timeout 30 org.freedesktop.secrets || {
  echo "with_keyring.sh: the keyring daemon never took its bus name" >&2
  exit 1
}
daemon=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets |
  sed 's/^(uint32 \([0-9]*\),)$/\1/')

status=0
"$@" || status=$?
kill "$daemon" 2>/dev/null || true
rm -rf "$home" || true
exit "$status"
