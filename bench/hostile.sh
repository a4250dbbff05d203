#!/usr/bin/env bash
# Meters each huge or hostile input the meter must get through in bounded time and memory, and
# a 1 GiB history of many chats for the ordinary rate: wall time, CPU time and peak RSS of
# `tolvind receipt --json`, second (warm) run of each.
#
# usage: bench/hostile.sh [NAME...]   (default: every input below)
#
#   history-1G     gen_transcripts --bytes 1G: many projects and chats (the reference rate)
#   line-100M      one chat whose tool result is one line of 100 MiB
#   line-200M      the same with 200 MiB
#   no-newline     a 100 MiB line, then a 1 GiB line the file ends inside
#   empty-objects  32 MiB of "{}" lines
#   one-chat-1G    gen_transcripts --one-chat --bytes 1G: one chat with its sub-agents
#   short-turns    one chat of 450,000 short turns (about 1 GiB)
#   rereads-100k   one chat of 100,000 turns reading the same file
#   rereads-1G     one chat of 650,000 such turns and 3,250 oversized command outputs
#
# Environment (all optional):
#   BUILD_DIR      build folder, configured as Release when new   (<repo>/build-bench)
#   BENCH_DATA     where the inputs are generated, once           (/work/benchdata/hostile)
#   TOLVIND        the tolvind to measure                         ($BUILD_DIR/src/cli/tolvind)
#   BENCH_TIMEOUT  seconds before a run is stopped                (1200)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
bench_data="${BENCH_DATA:-/work/benchdata/hostile}"
tolvind="${TOLVIND:-$build_dir/src/cli/tolvind}"
timeout_s="${BENCH_TIMEOUT:-1200}"
all=(history-1G line-100M line-200M no-newline empty-objects one-chat-1G short-turns rereads-100k rereads-1G)

die() {
    echo "hostile.sh: $*" >&2
    exit 1
}

[ -x /usr/bin/time ] || die "needs /usr/bin/time (Debian package 'time')"
if [ ! -x "$build_dir/bench/gen_hostile" ] || [ ! -x "$build_dir/bench/gen_transcripts" ] || [ ! -x "$tolvind" ]; then
    { [ -f "$build_dir/CMakeCache.txt" ] ||
        cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; } &&
        cmake --build "$build_dir" --target gen_hostile gen_transcripts tolvind >/dev/null ||
        die "build failed in $build_dir"
fi

generate() {
    local name="$1" out="$bench_data/$1"
    [ -d "$out/projects" ] && return 0
    echo "generating $name into $out" >&2
    local hostile="$build_dir/bench/gen_hostile" synthetic="$build_dir/bench/gen_transcripts"
    case "$name" in
        history-1G) "$synthetic" --out "$out" --bytes 1G ;;
        line-100M) "$hostile" --out "$out" long-lines 100M ;;
        line-200M) "$hostile" --out "$out" long-lines 200M ;;
        no-newline) "$hostile" --out "$out" long-lines 100M,1G --no-final-newline ;;
        empty-objects) "$hostile" --out "$out" empty-objects 32M ;;
        one-chat-1G) "$synthetic" --out "$out" --bytes 1G --one-chat ;;
        short-turns) "$hostile" --out "$out" turns 450000 ;;
        rereads-100k) "$hostile" --out "$out" rereads 100000 ;;
        rereads-1G) "$hostile" --out "$out" rereads 650000 --dump-every 200 ;;
        *) die "no input named $name" ;;
    esac >/dev/null
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TZ=UTC

names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")
printf '%-14s %9s %9s %11s %6s %8s %8s\n' input MiB "wall s" "user+sys s" "RSS MB" skipped status
for name in "${names[@]}"; do
    generate "$name"
    root="$bench_data/$name/projects"
    mib="$(find "$root" -type f -name '*.jsonl' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s / 1048576 }')"
    report="$work/time" json="$work/receipt.json"
    status=ok
    for _ in 1 2; do
        /usr/bin/time -v -o "$report" timeout "$timeout_s" "$tolvind" receipt --root "$root" --json \
            >"$json" 2>"$work/err" || status="exit $(awk -F': ' '/Exit status/ { print $2 }' "$report")"
        [ "$status" = ok ] || break
    done
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0
        for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$report")"
    cpu="$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.2f", u + s }' "$report")"
    rss="$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$report")"
    skipped="$(sed -n 's/.*"skipped_lines": *\([0-9]*\).*/\1/p' "$json" | head -n 1)"
    printf '%-14s %9s %9s %11s %6s %8s %8s\n' "$name" "$mib" "$wall" "$cpu" "$rss" "${skipped:--}" "$status"
done
