#!/usr/bin/env bash
# A second MariaDB on 127.0.0.1 without TLS, for the cases where the server offers no encryption.
exec "$(dirname "$0")/mariadb.sh" "${1:-}" "${2:-}" plain
