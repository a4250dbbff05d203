#!/usr/bin/env bash
# The statement page in headless Chromium with a real receipt: generates a small history, has
# the program write its receipt, runs the page checks on it, then writes screenshots at the
# statement window's size to SHOTS_DIR, for a person to look at.
# Usage: run_statement_checks.sh CHROMIUM TOLVIND GEN_TRANSCRIPTS SHOTS_DIR
set -euo pipefail
chromium="$1"
tolvind="$2"
gen="$3"
shots="$4"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$shots"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The program, its caches and Chromium's settings go to the throwaway folder, never the real home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
       XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
mkdir -p "$HOME"

"$gen" --out "$work/history" --bytes 12M --seed 17 >/dev/null
"$tolvind" receipt --json --root "$work/history/projects" >"$work/receipt.json" 2>"$work/receipt.err" ||
  { cat "$work/receipt.err"; exit 1; }
{ printf 'window.REAL_RECEIPT = '; cat "$work/receipt.json"; printf ';\n'; } >"$work/receipt.js"

flags=(--headless --no-sandbox --disable-gpu --hide-scrollbars --allow-file-access-from-files
       --user-data-dir="$work/profile" --virtual-time-budget=5000)
result="$("$chromium" "${flags[@]}" --dump-dom "file://$here/statement_page_checks.html?receipt=$work/receipt.js" \
  2>/dev/null | tr '\n' '|' | grep -o '<pre id="result">[^<]*</pre>' | tr '|' '\n')"
echo "$result"
case "$result" in
  *'>PASS '*) ;;
  *) exit 1 ;;
esac

shot() {  # NAME FIXTURE HEIGHT [SCROLL]
  "$chromium" "${flags[@]}" --window-size=720,"$3" --screenshot="$shots/statement-$1.png" \
    "file://$here/statement_shot.html?receipt=$work/receipt.js&fixture=$2&scroll=${4:-0}" >/dev/null 2>&1
  [ -s "$shots/statement-$1.png" ] || { echo "no screenshot of $1"; exit 1; }
}
shot none none 820
shot real real 820
shot real-full real 3600
shot hostile hostile 820
shot hostile-waste hostile 820 900
shot hostile-end hostile 820 100000
shot minimal minimal 1400
shot long long 1400
echo "screenshots in $shots"
