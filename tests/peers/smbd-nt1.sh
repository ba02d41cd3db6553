#!/usr/bin/env bash
# The smbd peer speaking SMB1 (NT1) only, for the case of a server Orvel refuses to speak to.
SMBD_NT1=1 exec "$(dirname "$0")/smbd.sh" "$@"
