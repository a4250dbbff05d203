#!/usr/bin/env bash
# Measures what the desk costs while nothing changes, on the offscreen platform and on a virtual
# X display (Xvfb, 1920x1080), with the desk open and with it closed, counting the web engine's
# helper processes. Several desk_bench binaries given at once run in turn for each case, so that
# a shared, loaded machine weighs on them alike.
#
# usage: bench/desk_idle.sh FEED_JSON BOARD_HTML [SECONDS] [DESK_BENCH...]
#   FEED_JSON   a feed as the engine writes it (of the 3 GB generated history, say)
#   BOARD_HTML  the board page for the rail (surfaces/board.html)
#   SECONDS     the measured stretch of each run (default 40)
#   DESK_BENCH  the binaries to measure (default <repo>/build/bench/desk_bench)
#
# Each run gets HOME and the XDG folders in a temporary folder. Set QT_SCALE_FACTOR to measure
# a scaled screen. DESK_WM names a window manager to run on the virtual display, as a desktop
# has one (words split as the shell splits them), for instance
#   DESK_WM="dbus-run-session -- xfwm4 --compositor=off"
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
feed="${1:?usage: desk_idle.sh FEED_JSON BOARD_HTML [SECONDS] [DESK_BENCH...]}"
board="${2:?usage: desk_idle.sh FEED_JSON BOARD_HTML [SECONDS] [DESK_BENCH...]}"
seconds="${3:-40}"
shift $(($# < 3 ? $# : 3))
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$repo/build/bench/desk_bench")
feed="$(cd "$(dirname "$feed")" && pwd)/$(basename "$feed")"
board="$(cd "$(dirname "$board")" && pwd)/$(basename "$board")"

base="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$base"
}
trap cleanup EXIT
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

# A display number no server holds.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
if [ -n "${DESK_WM:-}" ]; then
    # shellcheck disable=SC2086 # the words of the command line
    DISPLAY=":$display" $DESK_WM >/dev/null 2>&1 &
    wm_pid=$!
    sleep 2
fi

run=0
for platform in offscreen xcb; do
    for desk in open closed; do
        for binary in "${binaries[@]}"; do
            home="$base/$run"
            run=$((run + 1))
            mkdir -p "$home/run" && chmod 700 "$home/run"
            printf '%s: ' "$binary"
            env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
                XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
                DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY=":$display" \
                QT_QPA_PLATFORM="$platform" \
                "$binary" "$feed" "$seconds" "$board" "$desk" 2>/dev/null | tail -1
        done
    done
done
