#!/bin/sh
# Brings Tolvin back after an exit that was not a quit the user chose. The relaunch agent's
# timer runs this every few minutes with three arguments:
#   $1  the application's executable
#   $2  the deliberate-quit marker, present from a chosen quit until the next launch
#   $3  an extended regular expression matching the application's full command line
# It starts the executable when the marker is absent and no process of this user runs the
# executable or matches the pattern.
set -u

if [ "$#" -ne 3 ]; then
    echo "usage: tolvin-resurrect.sh EXECUTABLE MARKER PATTERN" >&2
    exit 2
fi

executable=$1
marker=$2
pattern=$3

[ -e "$marker" ] && exit 0
# A process running the executable itself, whatever its command line says (a launcher may
# start it by its bare name). Only this user's processes can be looked at.
for exe in /proc/[0-9]*/exe; do
    [ "$exe" -ef "$executable" ] && exit 0
done
# Status 1 alone means no process matched; a missing or failing matcher (or user id) says
# nothing about whether the application runs, and starting a second copy is worse than waiting
# for the next run.
uid=$(id -u) || exit 0
pgrep -u "$uid" -f -- "$pattern" >/dev/null 2>&1
[ "$?" -eq 1 ] || exit 0
[ -x "$executable" ] || exit 0

# Detached from this script, so the service may end while the application runs on.
nohup "$executable" </dev/null >/dev/null 2>&1 &
exit 0
