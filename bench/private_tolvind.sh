# Sourced by the bench scripts that run `tolvind` as a user would: each run gets private home,
# XDG and Claude Code folders under one folder, with the history linked in, so that the user's
# own feed, scratch and names files are never touched.

# bench_folder NAME: makes a temporary folder for one script's runs, `bench_base`, and one for
# their runtime folders, `bench_runtime`. On a desktop the runtime folder (/run/user/UID), where
# the feed and the scratch files go, is a tmpfs: theirs is on one too where /dev/shm is one, so
# that those writes cost what they cost there. Home and the data folder stay on the disk, as
# they are there. When the script exits, `end_bench` stops every `tolvind` it left running and
# removes both.
bench_folder() {
    bench_base="$(mktemp -d "/tmp/tolvin-$1-XXXXXX")"
    bench_runtime="$bench_base/runtime"
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
        bench_runtime="$(mktemp -d "/dev/shm/tolvin-$1-XXXXXX")"
    fi
    trap end_bench EXIT
}
end_bench() {
    local pid
    for pid in "${bench_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$bench_base" "$bench_runtime"
}

# The runtime folder of the private folders DIR (made under `bench_runtime`).
runtime_of() { echo "$bench_runtime/$(basename "$1")-run"; }

# private_folders DIR PROJECTS: makes DIR's folders and its runtime folder; DIR/claude/projects
# links to PROJECTS.
private_folders() {
    local dir="$1" projects="$2"
    mkdir -p "$dir"/{home,data,config,claude} "$(runtime_of "$dir")"
    chmod 700 "$(runtime_of "$dir")"
    ln -sfn "$projects" "$dir/claude/projects"
}

# The processes started and not yet stopped.
bench_pids=()

# start_tolvind DIR BIN: starts BIN in the background in DIR's folders, without a session bus and
# with its output dropped; its process id is left in `tolvind_pid`.
start_tolvind() {
    local dir="$1" bin="$2"
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
        XDG_RUNTIME_DIR="$(runtime_of "$dir")" CLAUDE_CONFIG_DIR="$dir/claude" \
        DBUS_SESSION_BUS_ADDRESS="disabled:" "$bin" >/dev/null 2>&1 &
    tolvind_pid=$!
    bench_pids+=("$tolvind_pid")
}

# stop_tolvind PID: stops it with SIGTERM, as the end of a session does, and waits for it to end.
# It is then forgotten, so that its number, once given to another process, is never signalled.
stop_tolvind() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    local kept=() pid
    for pid in "${bench_pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    bench_pids=("${kept[@]}")
}

# The files `tolvind` writes in DIR's runtime folder.
feed_of() { echo "$(runtime_of "$1")/tolvin/tolvin-feed.json"; }
scratch_folder_of() { echo "$(runtime_of "$1")/tolvin/zember-daemon-scratch"; }
