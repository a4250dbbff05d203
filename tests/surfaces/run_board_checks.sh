#!/usr/bin/env bash
# The board page in headless Chromium: runs the page checks, then writes screenshots of the
# fixture boards at the dropdown's width to SHOTS_DIR, for a person to look at.
# Usage: run_board_checks.sh CHROMIUM SHOTS_DIR
set -euo pipefail
chromium="$1"
shots="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$shots"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
# Caches and settings go to the throwaway profile, never the real home.
export HOME="$profile" XDG_CONFIG_HOME="$profile" XDG_CACHE_HOME="$profile"
# Chromium refuses its sandbox as root; the pages are our own fixtures.
flags=(--headless --no-sandbox --disable-gpu --hide-scrollbars --allow-file-access-from-files
       --user-data-dir="$profile" --virtual-time-budget=3000)

result="$("$chromium" "${flags[@]}" --dump-dom "file://$here/board_page_checks.html" 2>/dev/null |
  tr '\n' '|' | grep -o '<pre id="result">[^<]*</pre>' | tr '|' '\n')"
echo "$result"
case "$result" in
  *'>PASS '*) ;;
  *) exit 1 ;;
esac

for fixture in empty busy hostile keptReceipt modelWeekReached; do
  "$chromium" "${flags[@]}" --window-size=360,900 --screenshot="$shots/board-$fixture.png" \
    "file://$here/board_shot.html?fixture=$fixture" >/dev/null 2>&1
  [ -s "$shots/board-$fixture.png" ] || { echo "no screenshot of $fixture"; exit 1; }
done
echo "screenshots in $shots"
