#!/bin/sh
# A sample call on this terminal: copies the sample node to a scratch directory (the
# committed files are never touched), runs the door there as a local call, and shows what
# it wrote back.
set -e
bin=${1:-build/postmeter}
case $bin in /*) ;; *) bin=$(pwd)/$bin ;; esac
[ -x "$bin" ] || { echo "demo: $bin is not built" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
node=$(mktemp -d "${TMPDIR:-/tmp}/postmeter-demo.XXXXXX")
cp "$here"/node/* "$node"/
cd "$node"
# The caller logged on just now (DOOR.SYS line 44), so the minutes used read true.
awk -v t="$(date +%H:%M)" 'NR == 44 { print t "\r"; next } { print }' "$here/node/DOOR.SYS" > DOOR.SYS
status=0
"$bin" door.cfg || status=$?
printf '\n--- exit code %s; scratch node %s\n' "$status" "$node"
printf -- '--- security level before and after (DOOR.SYS line 15):\n'
printf '    %s -> %s\n' "$(sed -n 15p "$here/node/DOOR.SYS" | tr -d '\r')" "$(sed -n 15p DOOR.SYS | tr -d '\r')"
[ -f ACTIVITY.001 ] && { printf -- '--- ACTIVITY.001:\n'; cat ACTIVITY.001; }
[ "$status" = 0 ]
