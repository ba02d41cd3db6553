#!/usr/bin/env bash
# A second OpenSSH sshd on 127.0.0.1 as the jump host of tunnelled sessions: sshd.sh run in this
# fixture's own state folder, so it has host keys of its own and a port of its own. Its test user
# (tester, the same machine-wide password) may forward ports (sshd.sh sets AllowTcpForwarding
# yes and refuses forwarding only to orvel-nofwd).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || peer_usage
exec "$(dirname "$0")/sshd.sh" "$cmd" "$state"
