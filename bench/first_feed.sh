#!/usr/bin/env bash
# Times a whole `tolvind` process from its start to its first feed on a history, cold (no
# scratch file) and warm (with the scratch file the previous run saved when it was stopped with
# SIGTERM), and prints the medians.
#
# usage: bench/first_feed.sh PROJECTS [RUNS]
#   PROJECTS  a projects root (the folder holding the project folders); only read
#   RUNS      cold/warm pairs, alternating (default 5)
#
# Environment (all optional):
#   TOLVIND   the binary to measure                          (<repo>/build/src/cli/tolvind)
#
# HOME, the XDG folders and CLAUDE_CONFIG_DIR point into a temporary folder whose projects/ is a
# link to PROJECTS, so the user's own feed and scratch are never touched. A first, unreported
# run warms the page cache. Besides the wall time to the feed file, each run prints the process's
# CPU seconds (user + system) at that moment.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/bench/private_tolvind.sh"
tolvind="${TOLVIND:-$repo/build/src/cli/tolvind}"
projects="${1:?usage: first_feed.sh PROJECTS [RUNS]}"
runs="${2:-5}"

[ -x "$tolvind" ] || { echo "first_feed.sh: no tolvind at $tolvind" >&2; exit 1; }
[ -d "$projects" ] || { echo "first_feed.sh: no folder $projects" >&2; exit 1; }
projects="$(cd "$projects" && pwd)"

bench_folder first-feed
base="$bench_base"
private_folders "$base" "$projects"
feed="$(feed_of "$base")"
scratch="$(scratch_folder_of "$base")"
ticks="$(getconf CLK_TCK)"

now() { date +%s.%N; }

# Prints "seconds-to-feed cpu-seconds" for one start, then stops the process with SIGTERM.
one_start() {
    rm -f "$feed"
    local start
    start="$(now)"
    start_tolvind "$base" "$tolvind"
    local pid=$tolvind_pid
    until [ -e "$feed" ]; do
        kill -0 "$pid" 2>/dev/null || { echo "first_feed.sh: tolvind ended early" >&2; exit 1; }
        sleep 0.005
    done
    local found cpu
    found="$(now)"
    cpu="$(awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$pid/stat")"
    stop_tolvind "$pid"
    echo "$(echo "$found - $start" | bc -l) $cpu"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

rm -rf "$scratch"
one_start >/dev/null  # warms the page cache
cold=()
warm=()
for ((run = 1; run <= runs; ++run)); do
    rm -rf "$scratch"
    read -r c ccpu < <(one_start)
    read -r w wcpu < <(one_start)
    printf 'run %d: cold %.3f s (CPU %s s), warm %.3f s (CPU %s s), scratch %s\n' "$run" "$c" \
        "$ccpu" "$w" "$wcpu" "$(du -sh "$scratch" | cut -f1)"
    cold+=("$c")
    warm+=("$w")
done
printf 'first feed, median of %d: cold %.3f s, warm %.3f s\n' "$runs" \
    "$(printf '%s\n' "${cold[@]}" | median)" "$(printf '%s\n' "${warm[@]}" | median)"
