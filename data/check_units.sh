#!/usr/bin/env bash
# Checks of sorvikd's systemd files, run by CTest (no systemd runs here, so nothing is started):
#   check_units.sh verify SYSTEM_UNIT USER_UNIT   systemd-analyze verify, silent and successful for both
#   check_units.sh sysusers FILE                 the entry applied to a copy of this machine's user files
#   check_units.sh exposure UNIT MAX             systemd-analyze security: the level, at most MAX tenths
#                                                (its --threshold counts 0..100; the level shows 0.0..10.0)
set -euo pipefail

fail() { echo "check_units: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# verify returns 0 after warnings such as an unknown key, so any output counts as a failure too.
verify() {
    local out
    out=$("$@" 2>&1) || fail "$* failed: $out"
    [ -z "$out" ] || fail "$* warned: $out"
}

case "$1" in
verify)
    # The man page is checked once installed (scripts/package); here only the units themselves.
    verify systemd-analyze verify --man=no "$2"
    # The user manager's verify needs a runtime folder, or it stops at "Failed to lookup RuntimeDirectory".
    install -d -m 0700 "$scratch/run"
    verify env XDG_RUNTIME_DIR="$scratch/run" systemd-analyze --user verify --man=no "$3"
    echo "check_units: both units verify"
    ;;
sysusers)
    mkdir "$scratch/etc"
    cp /etc/passwd /etc/group /etc/shadow /etc/gshadow "$scratch/etc/"
    out=$(systemd-sysusers --root="$scratch" "$(realpath "$2")" 2>&1) || fail "systemd-sysusers failed: $out"
    # It says what it creates; a line it cannot parse is only skipped with a warning.
    ! grep -Eiq 'ignoring|invalid|failed|unknown' <<<"$out" || fail "systemd-sysusers warned: $out"
    if ! grep -q '^sorvik:' /etc/passwd; then
        grep -Eq '^sorvik:x:[0-9]+:[0-9]+:[^:]*:/var/lib/sorvik:/usr/sbin/nologin$' "$scratch/etc/passwd" ||
            fail "no system user sorvik with home /var/lib/sorvik and nologin: $(grep '^sorvik:' "$scratch/etc/passwd")"
    fi
    gid=$(awk -F: '$1 == "sorvik" { print $3 }' "$scratch/etc/group")
    [ -n "$gid" ] && [ "$gid" -lt 1000 ] || fail "no system group sorvik (gid '$gid')"
    grep -Eq '^dialout:[^:]*:[0-9]+:(.*,)?sorvik(,.*)?$' "$scratch/etc/group" ||
        fail "sorvik is not a member of dialout: $(grep '^dialout:' "$scratch/etc/group")"
    echo "check_units: sysusers makes sorvik (gid $gid), a member of dialout"
    ;;
exposure)
    out=$(systemd-analyze security --offline=yes --threshold="$3" "$2" 2>&1) && ok=1 || ok=0
    grep -- '✗' <<<"$out" || true
    grep 'Overall exposure level' <<<"$out" || fail "no exposure level: $out"
    [ "$ok" = 1 ] || fail "exposure above $3"
    ;;
*)
    fail "unknown check '$1'"
    ;;
esac
