#!/bin/sh
# A sample call on this terminal: copies the sample node to a scratch directory (the
# committed files are never touched), runs the door there as a local call, and shows what
# it wrote back.  The scratch directory holds the sample caller's password: it goes when
# the demo ends, however it ends.
set -e
bin=${1:-build/postmeter}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
[ -x "$bin" ] || { echo "demo: $bin is not built" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
node=$(mktemp -d "${TMPDIR:-/tmp}/postmeter-demo.XXXXXX")
trap 'rm -rf "$node"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cp "$here"/node/* "$node"/
cd "$node"
# The caller logged on just now (DOOR.SYS line 44), so the minutes used read true.
awk -v t="$(date +%H:%M)" 'NR == 44 { print t "\r"; next } { print }' "$here/node/DOOR.SYS" > DOOR.SYS
status=0
"$bin" door.cfg || status=$?
# Six lines, so that they and the call's last screen fit an 80 x 24 terminal together.
printf '\n--- exit code %s; the scratch node is removed\n' "$status"
printf -- '--- security level before and after (DOOR.SYS line 15):\n'
printf '    %s -> %s\n' "$(sed -n 15p "$here/node/DOOR.SYS" | tr -d '\r')" "$(sed -n 15p DOOR.SYS | tr -d '\r')"
[ -f ACTIVITY.001 ] && { printf -- '--- ACTIVITY.001:\n'; cat ACTIVITY.001; }
cd /
[ "$status" = 0 ]
