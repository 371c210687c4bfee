#!/bin/sh
# One call of the try-it server, in a session of its own (its process group is the one the
# server hangs up): a node number of its own, a scratch node from the sample, the drop
# file marked as a remote call on COM1 (the connection itself is standard input and
# output), then the door.  The scratch node goes when the call ends, however it ends.
run=$POSTMETER_TRYIT_RUN
[ -f "$run/calls.lock" ] || exit 0  # the server has gone
exec 9<"$run/calls.lock" || exit 0
flock -s 9 || exit 0
node=
number=
cleanup() {
  [ -n "$node" ] && rm -rf "$node"
  rm -f "$run/call.$$"
  [ -n "$number" ] && rmdir "$run/node.$number" 2>/dev/null
}
trap cleanup EXIT
hungup=
# Until the door runs there is nothing to hang up (the server sends its hang-up again
# while a call holds the lock); after it, nothing to stop midway.
trap '' TERM
trap 'exit 129' HUP
# Beyond 99 callers at once the caller is told so before the line closes.  What the caller's
# telnet has sent is read, and the connection is shut down in order (the words, the end of
# the stream, then the caller's own end awaited for 2 seconds at most): a socket closed with
# bytes unread sends a reset, and the reset loses the words still on their way.
turn_away() {
  echo "tryit: a caller was turned away: all 99 nodes are busy" >&2
  { printf 'All nodes are busy, call again later.\r\n' |
      socat -t 2 - FD:3,shut-down >/dev/null 2>&1; } 3<&0
}
echo $$ > "$run/call.$$"
number=1
until mkdir "$run/node.$number" 2>/dev/null; do
  number=$((number + 1))
  [ "$number" -le 99 ] || { number=; turn_away; exit 1; }
done
node=$(mktemp -d "${TMPDIR:-/tmp}/postmeter-call.XXXXXX") || exit 1
cp "$POSTMETER_TRYIT_NODE"/* "$node"/
cd "$node" || exit 1
# Line 1: a remote call; line 4: the node number; line 44: the caller logged on just now.
awk -v t="$(date +%H:%M)" -v n="$number" 'NR == 1 { sub(/^COM0:/, "COM1:") }
  NR == 4 { $0 = n "\r" } NR == 44 { $0 = t "\r" } { print }' \
  "$POSTMETER_TRYIT_NODE/DOOR.SYS" > DOOR.SYS
echo "tryit: node $number: call started; watch it with: $POSTMETER_TRYIT_SHOWN --attach $number" >&2
# The server's hang-up reaches the door too; the call still reports how it ended.
trap 'hungup=1' TERM
[ -e "$run/stopping" ] && exit 0
status=0
"$POSTMETER_TRYIT_BIN" door.cfg FD 2>/dev/null || status=$?
trap '' TERM
level() { sed -n 15p "$1" | tr -d '\r'; }
how="call ended"
[ -n "$hungup" ] && how="hung up by the server"
echo "tryit: node $number: $how, exit code $status, security level $(level "$POSTMETER_TRYIT_NODE/DOOR.SYS") -> $(level DOOR.SYS)" >&2
