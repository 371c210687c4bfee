#!/bin/sh
# The BBS runs this for a call: start.sh NODE [REMOTE].  The door runs in this script's
# directory (door.cfg, the title screens, KELVAN.ERR and ACTIVITY.00<node> live here), and
# the node number reaches door.cfg's drop-file path as %PCBNODE%.
cd "$(dirname "$0")" || exit 1
node=$1
shift
PCBNODE=$node exec "${POSTMETER:-postmeter}" door.cfg FD "$@"
