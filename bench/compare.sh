#!/usr/bin/env bash
# Measures one metering pass over a synthetic Claude Code history against two references:
# reading every transcript once (`cat`, the floor for any tool) and the peer tool ccusage.
#
# usage: bench/compare.sh [HISTORY]
#   HISTORY   a folder holding projects/ (or a projects root itself). Without it the history in
#             $BENCH_DATA is used, generated first (about $BENCH_BYTES) when it is not there.
#
# Environment (all optional):
#   BUILD_DIR        build folder, configured as Release when new   (<repo>/build-bench)
#   BENCH_DATA       where a generated history goes                 (/work/benchdata)
#   BENCH_BYTES      size of a generated history, N or N[K|M|G]     (1G)
#   BENCH_SEED       generator seed                                 (1)
#   CCUSAGE_DIR      npm folder for ccusage, outside the repo       (/work/tools/ccusage)
#   CCUSAGE_VERSION  ccusage version to install there               (20.0.24)
#   BENCH_NO_BUILD   1: measure the binaries already in BUILD_DIR without building
#
# Each command runs twice under `/usr/bin/time -v`; the first run warms the page cache and
# keeps the output for the totals check, the second is the one reported. Peak RSS is the
# largest single process of the command's process tree.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
bench_data="${BENCH_DATA:-/work/benchdata}"
bench_bytes="${BENCH_BYTES:-1G}"
bench_seed="${BENCH_SEED:-1}"
ccusage_dir="${CCUSAGE_DIR:-/work/tools/ccusage}"
ccusage_version="${CCUSAGE_VERSION:-20.0.24}"

die() {
    echo "compare.sh: $*" >&2
    exit 1
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_time() {
    [ -x /usr/bin/time ] && return 0
    echo "installing the Debian package 'time'" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y time ||
        { as_root apt-get update && as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y time; }
}

ensure_build() {
    local log="$work/build.log"
    if [ "${BENCH_NO_BUILD:-0}" = 1 ]; then
        [ -x "$build_dir/bench/gen_transcripts" ] && [ -x "$build_dir/src/cli/tolvind" ] && return 0
        die "BENCH_NO_BUILD=1 but $build_dir lacks gen_transcripts or tolvind"
    fi
    if { [ -f "$build_dir/CMakeCache.txt" ] ||
        cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release; } >"$log" 2>&1 &&
        cmake --build "$build_dir" --target gen_transcripts tolvind >>"$log" 2>&1; then
        return 0
    fi
    cat "$log" >&2
    die "build failed in $build_dir"
}

ensure_ccusage() {
    case "$(realpath -m "$ccusage_dir")/" in
        "$repo"/*) die "CCUSAGE_DIR must lie outside the repository ($ccusage_dir)" ;;
    esac
    ccusage_bin="$ccusage_dir/node_modules/.bin/ccusage"
    local installed=""
    if [ -f "$ccusage_dir/node_modules/ccusage/package.json" ]; then
        installed="$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$ccusage_dir/node_modules/ccusage/package.json" | head -n 1)"
    fi
    if [ "$installed" != "$ccusage_version" ] || [ ! -x "$ccusage_bin" ]; then
        mkdir -p "$ccusage_dir"
        (cd "$ccusage_dir" && { [ -f package.json ] || npm init -y >/dev/null; } &&
            npm install --no-audit --no-fund "ccusage@$ccusage_version" >/dev/null)
    fi
    [ -x "$ccusage_bin" ] || die "ccusage did not install into $ccusage_dir"
}

# Sets `config_dir` (the folder holding projects/) and `root` (the projects root).
resolve_history() {
    local given="${1:-}"
    if [ -z "$given" ]; then
        if [ ! -d "$bench_data/projects" ] || [ -z "$(ls -A "$bench_data/projects")" ]; then
            echo "generating about $bench_bytes of transcripts into $bench_data" >&2
            "$build_dir/bench/gen_transcripts" --out "$bench_data" --bytes "$bench_bytes" \
                --seed "$bench_seed" >/dev/null
        else
            echo "using the history already in $bench_data" >&2
        fi
        given="$bench_data"
    fi
    given="$(realpath "$given")"
    if [ -d "$given/projects" ]; then
        config_dir="$given"
    elif [ "$(basename "$given")" = projects ]; then
        config_dir="$(dirname "$given")"
    else
        die "$given holds no projects/ folder"
    fi
    root="$config_dir/projects"
}

# measure NAME OUTPUT COMMAND...: runs the command twice; fills times[NAME].
declare -A wall cpu rss status
measure() {
    local name="$1" output="$2"
    shift 2
    local report="$work/$name.time" errors="$work/$name.err"
    echo "measuring $name" >&2
    if ! /usr/bin/time -v -o "$report" "$@" >"$output" 2>"$errors" ||
        ! /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$errors"; then
        status[$name]="failed"
        echo "$name failed:" >&2
        tail -n 5 "$errors" >&2
        tail -n 3 "$report" >&2
        return 0
    fi
    status[$name]="ok"
    wall[$name]="$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$report")"
    cpu[$name]="$(awk -F': ' '/User time \(seconds\)/ {u = $2} /System time \(seconds\)/ {s = $2}
        END { printf "%.2f", u + s }' "$report")"
    rss[$name]="$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$report")"
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ensure_time
ensure_build
ensure_ccusage
resolve_history "${1:-}"

data_bytes="$(find "$root" -type f -name '*.jsonl' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
data_files="$(find "$root" -type f -name '*.jsonl' | wc -l)"
[ "$data_bytes" -gt 0 ] || die "no transcripts under $root"

export TZ=UTC
measure cat /dev/null find "$root" -type f -name '*.jsonl' -exec cat {} +
measure tolvind "$work/tolvind.json" "$build_dir/src/cli/tolvind" receipt --root "$root" --json
measure ccusage "$work/ccusage.json" env CLAUDE_CONFIG_DIR="$config_dir" "$ccusage_bin" claude daily --offline --json
# ccusage loads files in parallel by default; one thread shows the cost per core.
measure ccusage1 /dev/null env CLAUDE_CONFIG_DIR="$config_dir" "$ccusage_bin" claude daily --offline --json --single-thread

echo
awk -v b="$data_bytes" -v f="$data_files" -v r="$root" \
    'BEGIN { printf "data: %.1f MiB (%d bytes) in %d transcript files under %s\n\n", b / 1048576, b, f, r }'
printf '%-34s %9s %13s %13s %10s\n' "command (second, warm run)" "wall s" "user+sys s" "peak RSS MB" "MB/s"
row() {
    local name="$1" label="$2"
    if [ "${status[$name]}" != ok ]; then
        printf '%-34s %9s\n' "$label" "failed"
        return
    fi
    local rate
    rate="$(awk -v b="$data_bytes" -v w="${wall[$name]}" 'BEGIN { if (w > 0) printf "%.0f", b / 1e6 / w; else print "-" }')"
    printf '%-34s %9s %13s %13s %10s\n' "$label" "${wall[$name]}" "${cpu[$name]}" "${rss[$name]}" "$rate"
}
row cat "find -exec cat (read floor)"
row tolvind "tolvind receipt --json"
row ccusage "ccusage $ccusage_version claude daily"
row ccusage1 "  the same, --single-thread"

if command -v jq >/dev/null && [ "${status[tolvind]}" = ok ] && [ "${status[ccusage]}" = ok ]; then
    echo
    echo "totals (close, not equal: the tools differ in deduplication, in lines that are not valid UTF-8 and in prices):"
    printf '%-14s %18s %18s\n' "" "tolvind" "ccusage"
    t="$work/tolvind.json"
    c="$work/ccusage.json"
    printf '%-14s %18s %18s\n' "input" "$(jq '.totals.tokens.input' "$t")" "$(jq '.totals.inputTokens' "$c")"
    printf '%-14s %18s %18s\n' "output" "$(jq '.totals.tokens.output' "$t")" "$(jq '.totals.outputTokens' "$c")"
    printf '%-14s %18s %18s\n' "cache read" "$(jq '.totals.tokens.cache_read' "$t")" "$(jq '.totals.cacheReadTokens' "$c")"
    printf '%-14s %18s %18s\n' "cache write" "$(jq '.totals.tokens.cache_write' "$t")" "$(jq '.totals.cacheCreationTokens' "$c")"
    printf '%-14s %18s %18s\n' "cost USD" "$(jq '.totals.spent_usd' "$t")" "$(jq '.totals.totalCost * 1e6 | round / 1e6' "$c")"
    printf '%-14s %18s %18s\n' "turns" "$(jq '.totals.turns' "$t")" "-"
    printf '%-14s %18s %18s\n' "unpriced" "$(jq -c '.flags.unknown_models' "$t")" "$(jq -c '.totals.unpricedModels // []' "$c")"
fi
