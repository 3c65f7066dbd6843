#!/usr/bin/env bash
# Runs a command inside a fresh Xvfb display with openbox as its window manager, then stops both.
set -euo pipefail

display_file=$(mktemp)
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"
unset WAYLAND_DISPLAY

openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
# The window manager is ready once it has claimed the screen.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done

cleanup() {
    kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

status=0
"$@" || status=$?
exit $status
