#!/bin/sh
# One call of the try-it server: a scratch node from the sample, the drop file marked as
# a remote call on COM1 (the connection itself is standard input and output), then the door.
# The scratch node goes when the call ends, however it ends.
node=$(mktemp -d "${TMPDIR:-/tmp}/postmeter-call.XXXXXX") || exit 1
trap 'rm -rf "$node"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cp "$POSTMETER_TRYIT_NODE"/* "$node"/
cd "$node" || exit 1
# Line 44: the caller logged on just now.
awk -v t="$(date +%H:%M)" 'NR == 1 { sub(/^COM0:/, "COM1:") } NR == 44 { $0 = t "\r" } { print }' \
  "$POSTMETER_TRYIT_NODE/DOOR.SYS" > DOOR.SYS
echo "tryit: call in $node" >&2
status=0
"$POSTMETER_TRYIT_BIN" door.cfg FD 2>/dev/null || status=$?
level() { sed -n 15p "$1" | tr -d '\r'; }
echo "tryit: call ended, exit code $status, security level $(level "$POSTMETER_TRYIT_NODE/DOOR.SYS") -> $(level DOOR.SYS)" >&2
