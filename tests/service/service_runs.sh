#!/usr/bin/env bash
# service_runs.sh <service_probe> <sorvik>: the service without windows answers the shell as the window
# program does, and what the shell switched is stored when it ends.
set -euo pipefail
probe=$1 sorvik=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
SORVIK_PROBE_MS=4000 "$probe" 2>"$home/stderr" &
pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/sorvik.socket" ] && break; sleep 0.05; done
fail() { echo "FAIL: $*"; cat "$home/stderr"; kill "$pid" 2>/dev/null || true; exit 1; }
status=$("$sorvik" --status) || fail "--status exited $?"
# no box on this port: a first line says that the states are not confirmed, then the eight outputs
[ "$(printf '%s\n' "$status" | sed -n 1p | cut -c1-21)" = "Releed ei saa juhtida" ] || fail "--status printed: $status"
[ "$(printf '%s\n' "$status" | wc -l)" -eq 9 ] || fail "--status printed: $status"
"$sorvik" --on 3 || fail "--on 3 exited $?"
line=$("$sorvik" --status | sed -n 4p)
case "$line" in 3$'\t'sees$'\t'käsitsi*) ;; *) fail "output 3 after --on 3: $line" ;; esac
wait "$pid" || fail "the service exited $?"
# QSettings %-escapes the section's ä
grep -qx 'V%E4ljundid%203=1' "$XDG_CONFIG_HOME/Sorvik/Sorvik.conf" || fail "output 3 not stored"
grep -qx 'V%E4ljundid%202=0' "$XDG_CONFIG_HOME/Sorvik/Sorvik.conf" || fail "output 2 not stored"
echo "service_runs: ok"
