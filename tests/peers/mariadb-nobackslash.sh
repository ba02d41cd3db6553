#!/usr/bin/env bash
# A third MariaDB on 127.0.0.1 without TLS whose sql_mode holds NO_BACKSLASH_ESCAPES.
exec "$(dirname "$0")/mariadb.sh" "${1:-}" "${2:-}" nobackslash
