#!/usr/bin/env bash
# Compiles every header of app/, core/ and cli/ on its own, with the flags of the library its
# folder belongs to and no precompiled header, so a header that leans on what a batch neighbour
# or the shared header image brought in fails here. The whole check costs about an hour of
# processor time, so it is run by hand after moving includes around:
#   nice -n 19 bash scripts/header-check.sh [-j jobs] [--changed revision] [build folder] [header...]
# --changed checks only the headers that differ from the revision (committed or not, new ones
# included) and the headers that include one of them: the test command's check of a change.
# The build folder (default build/) must be configured; its compile_commands.json gives the flags.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=4
base=""
while [ $# -gt 0 ]; do
  case $1 in
  -j) jobs=$2; shift 2 ;;
  --changed) base=$2; shift 2 ;;
  *) break ;;
  esac
done
build=${1:-$root/build}
[ $# -gt 0 ] && shift
if [ -n "$base" ]; then
  if ! git -C "$root" rev-parse -q --verify "$base^{commit}" >/dev/null; then
    echo "header-check: no revision $base to compare with" >&2
    exit 2
  fi
  mapfile -t changed < <(cd "$root" && { git diff --name-only --diff-filter=AMR "$base" -- 'app/*.h' 'core/*.h' 'cli/*.h'
    git ls-files --others --exclude-standard -- 'app/*.h' 'core/*.h' 'cli/*.h'; } | sort -u)
  if [ ${#changed[@]} -eq 0 ]; then
    echo "header-check: no header differs from $base"
    exit 0
  fi
  # Includers by file name: a header of another folder with the same name only adds a check.
  names=$(printf '%s\n' "${changed[@]}" | sed -E 's|.*/||; s|\.|\\.|g' | paste -sd '|')
  mapfile -t includers < <(cd "$root" && grep -rlE "^#include \"([^\"]*/)?($names)\"" --include='*.h' app core cli || true)
  set -- $(printf '%s\n' "${changed[@]}" "${includers[@]}" | sort -u | sed "s|^|$root/|")
fi
commands="$build/compile_commands.json"
if [ ! -f "$commands" ]; then
  echo "header-check: no $commands: configure the build folder first" >&2
  exit 2
fi
work=$(mktemp -d /tmp/orvel-header-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One line per header: the header, then the compiler and its flags, tab-separated. A folder takes
# the flags of the target that compiles most of its sources (a unity batch names its sources);
# a folder without sources takes its nearest parent's.
python3 - "$root" "$commands" "$work/plan" "$@" <<'EOF'
import collections, json, os, re, shlex, sys

root, commands, plan, only = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
votes = collections.defaultdict(collections.Counter)
flags_of = {}
for entry in json.load(open(commands)):
    args = shlex.split(entry["command"])
    if "-emit-pch" in args:
        continue
    target = re.search(r"CMakeFiles/([^/]+)\.dir/", args[args.index("-o") + 1] if "-o" in args else "")
    if not target:
        continue
    target = target.group(1)
    kept, skip = [], 0
    for i, arg in enumerate(args):
        if skip:
            skip -= 1
            continue
        if arg in ("-o", "-c", "-MF", "-MT", "-include"):
            skip = 1
        elif arg == "-Xclang" and i + 1 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            skip = 3
        elif arg in ("-Winvalid-pch", "-fpch-instantiate-templates", "-MD"):
            pass
        else:
            kept.append(arg)
    flags_of.setdefault(target, kept)
    source = entry["file"]
    sources = [source]
    if "/Unity/" in source:
        sources = re.findall(r'#include "([^"]+)"', open(source).read())
    for s in sources:
        if s.startswith(root + "/"):
            votes[os.path.dirname(s)][target] += 1

def target_for(folder):
    while folder.startswith(root + "/"):
        if folder in votes:
            return votes[folder].most_common(1)[0][0]
        folder = os.path.dirname(folder)
    return None

headers = []
if only:
    headers = [os.path.abspath(h) for h in only]
else:
    for top in ("app", "core", "cli"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            headers += [os.path.join(folder, f) for f in files if f.endswith((".h", ".hpp"))]
with open(plan, "w") as out:
    for header in sorted(headers):
        target = target_for(os.path.dirname(header))
        if target is None:
            print(f"header-check: no library compiles a source beside {header}", file=sys.stderr)
            sys.exit(2)
        out.write(header + "\t" + " ".join(shlex.quote(a) for a in flags_of[target]) + "\n")
EOF

total=$(wc -l <"$work/plan")
echo "header-check: $total headers, $jobs at a time"
# A unit that only includes the header, so #pragma once reads as in any other unit.
check_one() {
  local header=${1%%$'\t'*} flags=${1#*$'\t'}
  local log
  log="$2/$(echo "$header" | tr / _).log"
  if ! printf '#include "%s"\n' "$header" | eval "$flags -fsyntax-only -x c++ -" >"$log" 2>&1; then
    echo "FAIL ${header#"$3"/}"
  else
    rm -f "$log"
  fi
}
export -f check_one
tr '\n' '\0' <"$work/plan" | xargs -0 -P "$jobs" -I{} bash -c 'check_one "$1" "$2" "$3"' _ {} "$work" "$root" |
  sort >"$work/failed"
failed=$(wc -l <"$work/failed")
if [ "$failed" -gt 0 ]; then
  for log in "$work"/*.log; do
    grep -m 3 -E 'error' "$log" || true
  done | sed -e "s|$root/||"
  cat "$work/failed"
  echo "header-check: $failed of $total headers do not compile on their own"
  exit 1
fi
echo "header-check: all $total headers compile on their own"
