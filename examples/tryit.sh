#!/bin/sh
# A try-it server: a telnet listener on the loopback interface only.  Every connection
# gets a fresh scratch node with a DOOR.SYS for a sample caller, and the door runs with
# the connection on standard input and output, exactly as a BBS starts it.
#   sh examples/tryit.sh [port]        then: telnet 127.0.0.1 2323
set -e
port=${1:-2323}
here=$(cd "$(dirname "$0")" && pwd)
bin=${POSTMETER:-$here/../build/postmeter}
[ -x "$bin" ] || bin=$(command -v postmeter || true)
[ -n "$bin" ] && [ -x "$bin" ] || { echo "tryit: build the door first (make build)" >&2; exit 1; }
command -v socat >/dev/null || { echo "tryit: socat is missing (apt-get install socat)" >&2; exit 1; }
case $port in *[!0-9]*|'') echo "tryit: port must be a number" >&2; exit 1 ;; esac
export POSTMETER_TRYIT_BIN="$bin" POSTMETER_TRYIT_NODE="$here/node"
echo "Postmeter try-it server on 127.0.0.1:$port (Ctrl-C stops it); connect with: telnet 127.0.0.1 $port"
# nofork: the door itself gets the TCP socket as standard input and output.
exec socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork \
  EXEC:"sh $here/tryit-call.sh",nofork
