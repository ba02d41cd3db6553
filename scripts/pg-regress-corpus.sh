#!/usr/bin/env bash
# PostgreSQL's own regression SQL (src/test/regress/sql/*.sql of the release the test server
# runs), for the read-only guard's test against the server. Fetches Debian's copy of the pinned
# source once, checks its SHA-256 (and refuses it on a mismatch), keeps only that folder in the
# shared set-up cache and prints the folder's path on stdout; everything else goes to stderr.
#   scripts/pg-regress-corpus.sh
#   ORVEL_PG_REGRESS_TARBALL=<file> scripts/pg-regress-corpus.sh   a copy already at hand, checked the same way
set -euo pipefail
version=15.18
tarball="postgresql-15_${version}.orig.tar.bz2"
url="http://deb.debian.org/debian/pool/main/p/postgresql-15/$tarball"
# From Debian's Sources index for postgresql-15 $version.
sha256=11df0df97fe3ea4ba9a791faaf39cee1d2fe571e78885b5b55d8517d27c323b4
cache="${ORVEL_DEPS_CACHE:-$HOME/.cache/orvel-deps}/pg-regress-$version"

# A folder is used only once it is whole: it is renamed into place after its marker is written.
if [ -f "$cache/.sha256" ] && [ "$(cat "$cache/.sha256")" = "$sha256" ]; then
  echo "$cache/sql"
  exit 0
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvel-pg-regress.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
if [ -n "${ORVEL_PG_REGRESS_TARBALL:-}" ]; then
  echo "pg-regress-corpus: using $ORVEL_PG_REGRESS_TARBALL" >&2
  cp -- "$ORVEL_PG_REGRESS_TARBALL" "$tmp/$tarball"
else
  echo "pg-regress-corpus: fetching $url" >&2
  if ! curl -fsSL --retry 2 --connect-timeout 20 --max-time 600 -o "$tmp/$tarball" "$url"; then
    echo "pg-regress-corpus: the download failed; check access to deb.debian.org, or set ORVEL_PG_REGRESS_TARBALL to a copy of $tarball" >&2
    exit 1
  fi
fi
got=$(sha256sum "$tmp/$tarball" | cut -d' ' -f1)
if [ "$got" != "$sha256" ]; then
  echo "pg-regress-corpus: refused: $tarball has SHA-256 $got, expected $sha256" >&2
  exit 1
fi
mkdir -p "$tmp/src" "$tmp/out"
# Only the regression SQL comes out of the archive, and nothing outside its folder.
tar -xjf "$tmp/$tarball" -C "$tmp/src" --no-same-owner --no-same-permissions \
  "postgresql-$version/src/test/regress/sql"
mv "$tmp/src/postgresql-$version/src/test/regress/sql" "$tmp/out/sql"
find "$tmp/out/sql" ! -type d ! -type f -delete
count=$(find "$tmp/out/sql" -maxdepth 1 -type f -name '*.sql' | wc -l)
if [ "$count" -eq 0 ]; then
  echo "pg-regress-corpus: $tarball holds no regression SQL" >&2
  exit 1
fi
printf '%s\n' "$sha256" >"$tmp/out/.sha256"
mkdir -p "$(dirname "$cache")"
rm -rf "$cache"
mv "$tmp/out" "$cache"
echo "pg-regress-corpus: $count files in $cache/sql" >&2
echo "$cache/sql"
