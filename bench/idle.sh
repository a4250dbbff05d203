#!/usr/bin/env bash
# Measures what a running `tolvind` costs while nothing changes: its CPU share of one core and
# its resident memory over a quiet stretch after the first feed and the passes behind it.
# Several binaries given at once run side by side, each with its own folders, so a shared,
# loaded machine weighs on them alike.
#
# usage: bench/idle.sh PROJECTS [SECONDS] [TOLVIND...]
#   PROJECTS  a projects root (the folder holding the project folders); only read
#   SECONDS   the measured stretch (default 90)
#   TOLVIND   the binaries to measure (default <repo>/build/src/cli/tolvind)
#
# Each process starts with HOME, the XDG folders and CLAUDE_CONFIG_DIR in a temporary folder
# whose projects/ is a link to PROJECTS, and no session bus. Once its feed exists, the script
# waits past the first timed scratch save (five and a half minutes), then until every process
# spends under 2% of a core over 10 s (at most 10 more minutes), then reads utime + stime and
# VmRSS from /proc at the start and end of the stretch.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/bench/private_tolvind.sh"
projects="${1:?usage: idle.sh PROJECTS [SECONDS] [TOLVIND...]}"
seconds="${2:-90}"
shift $(($# < 2 ? $# : 2))
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$repo/build/src/cli/tolvind")
[ -d "$projects" ] || { echo "idle.sh: no folder $projects" >&2; exit 1; }
projects="$(cd "$projects" && pwd)"
ticks="$(getconf CLK_TCK)"

bench_folder idle
base="$bench_base"
pids=()

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

for i in "${!binaries[@]}"; do
    [ -x "${binaries[$i]}" ] || { echo "idle.sh: no tolvind at ${binaries[$i]}" >&2; exit 1; }
    private_folders "$base/$i" "$projects"
    start_tolvind "$base/$i" "${binaries[$i]}"
    pids+=("$tolvind_pid")
done

for i in "${!pids[@]}"; do
    until [ -e "$(feed_of "$base/$i")" ]; do
        kill -0 "${pids[$i]}" 2>/dev/null || { echo "idle.sh: tolvind ended early" >&2; exit 1; }
        sleep 1
    done
done
sleep 330
# Settled: every process under 2% of a core over the last 10 s.
for ((wait = 0; wait < 60; ++wait)); do
    before=()
    for pid in "${pids[@]}"; do before+=("$(cpu_ticks "$pid")"); done
    sleep 10
    busy=0
    for i in "${!pids[@]}"; do
        (( $(cpu_ticks "${pids[$i]}") - before[i] > ticks / 5 )) && busy=1
    done
    [ "$busy" -eq 0 ] && break
done

start=()
for pid in "${pids[@]}"; do start+=("$(cpu_ticks "$pid")"); done
sleep "$seconds"
for i in "${!pids[@]}"; do
    used=$(($(cpu_ticks "${pids[$i]}") - start[i]))
    printf '%s: idle CPU %.2f%% of a core over %d s, resident %d MB\n' "${binaries[$i]}" \
        "$(echo "100 * $used / $ticks / $seconds" | bc -l)" "$seconds" \
        "$(($(rss_kib "${pids[$i]}") / 1000))"
done
