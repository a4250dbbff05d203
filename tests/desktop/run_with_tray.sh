#!/usr/bin/env bash
# Runs a desktop test on its own virtual display with a tray host, as a desktop session would
# have one. Usage: run_with_tray.sh PROGRAM [ARGS...]; TOLVIN_TEST_SCREEN sets the screen
# (1280x800x24 unless given); TOLVIN_TRAY_HOST=none leaves the tray host out, as some desktops
# have none. No session bus is handed down, and none may be started on the fly (an address
# that names no transport stops the bus library's autolaunch): the status item then takes the
# X11 tray, and the tests of our StatusNotifierItem start a bus of their own.
set -euo pipefail
if [ -z "${TOLVIN_TRAY_DISPLAY_READY:-}" ]; then
  exec env TOLVIN_TRAY_DISPLAY_READY=1 xvfb-run -a -s "-screen 0 ${TOLVIN_TEST_SCREEN:-1280x800x24}" "$0" "$@"
fi
export DBUS_SESSION_BUS_ADDRESS=disabled:
tray_pid=""
if [ "${TOLVIN_TRAY_HOST:-trayer}" != none ]; then
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
    >/dev/null 2>&1 &
  tray_pid=$!
  sleep 1
fi
# A home of its own: the web engine keeps a profile and the application its files there.
home="$(mktemp -d)"
trap '[ -z "$tray_pid" ] || kill "$tray_pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The web engine's sandbox cannot start as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
export QT_QPA_PLATFORM=xcb
"$@"
