#!/bin/bash
# Runs a command against a Secret Service of its own: a private session bus and an unlocked
# gnome-keyring in a fresh home, so that a test never touches the user's keyring and CI needs no
# desktop. Everything it creates is gone when the command ends.
set -euo pipefail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# Tells the tests that the store they reach is this throwaway one.
export VORN_TEST_KEYRING=1

# The daemon forks and answers on the bus before the unlocking call returns; it ends with the bus.
# Not exec'd, so that the trap still cleans up after the command.
dbus-run-session -- bash -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
    with_keyring "$@"
