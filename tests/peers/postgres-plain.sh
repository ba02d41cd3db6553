#!/usr/bin/env bash
# A second PostgreSQL on 127.0.0.1 without TLS, for the cases where the server offers no encryption.
exec "$(dirname "$0")/postgres.sh" "${1:-}" "${2:-}" plain
