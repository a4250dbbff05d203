#!/usr/bin/env bash
# Checks that two `tolvind` binaries save the same scratch files: each runs in turn on a history
# for a while and is stopped with SIGTERM, in the same private folders (so every path in the
# files is the same), and the scratch file and the kept window scans beside it are compared byte
# for byte. The two wall-clock times the files hold (the kept check's "checkedAt", the kept
# receipts' "generated_at") are blanked first: they differ between two runs of one binary too.
# For a change to the scratch files' encoders, which older and newer builds must read alike.
#
# usage: bench/scratch_same.sh OLD_TOLVIND NEW_TOLVIND PROJECTS [SECONDS]
#   PROJECTS  a projects root; only read
#   SECONDS   how long each process runs before SIGTERM (default 10: past the first feed and
#             the odometer's passes on 1 GB; give the 3 GB history about 25)
# Exits 0 when both files are the same, 1 otherwise.
set -euo pipefail

old="${1:?usage: scratch_same.sh OLD_TOLVIND NEW_TOLVIND PROJECTS [SECONDS]}"
new="${2:?usage: scratch_same.sh OLD_TOLVIND NEW_TOLVIND PROJECTS [SECONDS]}"
projects="${3:?usage: scratch_same.sh OLD_TOLVIND NEW_TOLVIND PROJECTS [SECONDS]}"
seconds="${4:-10}"
projects="$(cd "$projects" && pwd)"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/private_tolvind.sh"

bench_folder scratch-same
base="$bench_base"

# Runs one binary in fresh folders at the same paths and keeps its scratch files in $base/$2.
saved_by() {
    local bin="$1" side="$2" run="$base/run"
    rm -rf "$run" "$(runtime_of "$run")"
    mkdir -p "$base/$side"
    private_folders "$run" "$projects"
    start_tolvind "$run" "$bin"
    sleep "$seconds"
    stop_tolvind "$tolvind_pid"
    for file in "$(scratch_folder_of "$run")"/*.json; do
        sed -E 's/"checkedAt":"[^"]*"/"checkedAt":""/g; s/"generated_at":"[^"]*"/"generated_at":""/g' \
            "$file" >"$base/$side/$(basename "$file")"
    done
}

saved_by "$old" old
saved_by "$new" new
status=0
for file in "$base"/old/*.json; do
    name="$(basename "$file")"
    if cmp -s "$file" "$base/new/$name"; then
        echo "same: $name ($(stat -c %s "$file") bytes)"
    else
        echo "DIFFERENT: $name"
        status=1
    fi
done
[ "$(ls "$base/old" | wc -l)" -eq 2 ] || { echo "scratch_same.sh: expected two files" >&2; status=1; }
exit "$status"
