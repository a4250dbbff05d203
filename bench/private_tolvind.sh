# Sourced by the bench scripts that run `tolvind` as a user would: each run gets private home,
# XDG and Claude Code folders under one folder, with the history linked in, so that the user's
# own feed, scratch and names files are never touched.

# bench_folder NAME: a new temporary folder for one script's runs. On a desktop the runtime folder
# (/run/user/UID), where the feed and the scratch files go, is a tmpfs; the folder is made on one
# too where /dev/shm is one, so that those writes cost what they cost there.
bench_folder() {
    local under=/tmp
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then under=/dev/shm; fi
    mktemp -d "$under/tolvin-$1-XXXXXX"
}

# private_folders DIR PROJECTS: makes DIR's folders; DIR/claude/projects links to PROJECTS.
private_folders() {
    local dir="$1" projects="$2"
    mkdir -p "$dir"/{home,data,config,run,claude}
    chmod 700 "$dir/run"
    ln -sfn "$projects" "$dir/claude/projects"
}

# start_tolvind DIR BIN: starts BIN in the background in DIR's folders, without a session bus and
# with its output dropped; its process id is left in `tolvind_pid`.
start_tolvind() {
    local dir="$1" bin="$2"
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
        XDG_RUNTIME_DIR="$dir/run" CLAUDE_CONFIG_DIR="$dir/claude" \
        DBUS_SESSION_BUS_ADDRESS="disabled:" "$bin" >/dev/null 2>&1 &
    tolvind_pid=$!
}

# The files `tolvind` writes in DIR's runtime folder.
feed_of() { echo "$1/run/tolvin/tolvin-feed.json"; }
scratch_folder_of() { echo "$1/run/tolvin/zember-daemon-scratch"; }
