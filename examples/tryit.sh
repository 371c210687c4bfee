#!/bin/sh
# A try-it server: a telnet listener on the loopback interface only.  Every connection
# gets a fresh scratch node with a DOOR.SYS for a sample caller, and the door runs with
# the connection on standard input and output, exactly as a BBS starts it: in a session of
# its own, headless, so it never takes this terminal and a sysop attaches from another.
#   sh examples/tryit.sh [port]        then: telnet 127.0.0.1 2323
# Ctrl-C stops the server: the calls in progress end as hang-ups (written back, their
# scratch nodes removed), and the server exits with 0.
set -e
port=${1:-2323}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
bin=${POSTMETER:-$top/build/postmeter}
[ -x "$bin" ] || bin=$(command -v postmeter || true)
[ -n "$bin" ] && [ -x "$bin" ] || { echo "tryit: build the door first (make build)" >&2; exit 1; }
for tool in socat flock; do
  command -v $tool >/dev/null || { echo "tryit: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done
case $port in *[!0-9]*|'') echo "tryit: port must be a number" >&2; exit 1 ;; esac
# The calls' shared state: their process groups, the node numbers in use, a lock each call
# holds while it runs.
run=$(mktemp -d "${TMPDIR:-/tmp}/postmeter-tryit.XXXXXX")
: > "$run/calls.lock"
case $bin in "$PWD"/*) shown=${bin#"$PWD"/} ;; *) shown=$bin ;; esac
export POSTMETER_TRYIT_BIN="$bin" POSTMETER_TRYIT_NODE="$here/node" POSTMETER_TRYIT_RUN="$run"
export POSTMETER_TRYIT_SHOWN="$shown"

listener=
hang_up_calls() {
  # A call that is ending removes its file meanwhile: one gone by now needs no hang-up.
  for call in "$run"/call.*; do
    pid=$(cat "$call" 2>/dev/null) && [ -n "$pid" ] && kill -TERM -"$pid" 2>/dev/null
  done
  return 0
}
# Ends the server with exit code $1 once every call has ended.
finish() {
  trap '' INT TERM HUP
  set +e
  [ -n "$listener" ] && kill -TERM "$listener" 2>/dev/null
  # A call that starts from now on ends at once; every call already running hangs up.
  # Every call holds the lock shared until its scratch node is gone; the hang-up is sent
  # again while one holds it, for a door that was still being started the first time.
  : > "$run/stopping"
  until hang_up_calls; flock -x -w 2 "$run/calls.lock" true; do :; done
  rm -rf "$run"
  exit "$1"
}
trap "finish 0" INT TERM HUP

echo "Postmeter try-it server on 127.0.0.1:$port; Ctrl-C stops it."
echo "Call it with: telnet 127.0.0.1 $port"
echo "Watch a call from another terminal: $shown --attach NODE"
# nofork: the door itself gets the TCP socket as standard input and output; setsid: the
# call has no controlling terminal, so it draws nowhere and this terminal's Ctrl-C is
# the server's alone.
socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork \
  EXEC:"sh $here/tryit-call.sh",nofork,setsid &
listener=$!
status=0
wait "$listener" || status=$?
listener=
# A listener stopped by a signal (Ctrl-C reaches it too) is the end asked for; one that
# ended by itself (the port is taken, say) has said why.
case $status in 129|130|143) status=0 ;; esac
finish "$status"
