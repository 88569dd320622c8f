#!/usr/bin/env bash
# Inside a fresh D-Bus session: a throw-away keyring, unlocked, then the command.
set -euo pipefail
export XDG_DATA_HOME="$(mktemp -d)"
export XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_CACHE_HOME="$(mktemp -d)"
export XDG_CONFIG_HOME="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'lumora-test\n' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
status=0
"$@" || status=$?
rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
exit "$status"
