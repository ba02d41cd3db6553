#!/usr/bin/env python3
"""Lists the skipped tests of a CTest JUnit report, each with the reason it printed."""
import sys
import xml.etree.ElementTree as ET

MARK = "orvel-test-skip: "


def reason(case):
    out = "".join(e.text or "" for e in case.iter() if e.tag in ("system-out", "system-err"))
    for line in out.splitlines():
        at = line.find(MARK)
        if at >= 0:
            return line[at + len(MARK):].strip()
    # A test skipped by its exit code: the last line it printed, beside CTest's reason.
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    last = next((line.strip() for line in reversed(out.splitlines()) if line.strip()), "")
    return " - ".join(p for p in (last, message) if p) or "no reason given"


def main(path):
    try:
        cases = ET.parse(path).getroot().iter("testcase")
    except (ET.ParseError, OSError) as e:
        print(f"skipped tests: the report {path} could not be read ({e})")
        return
    skipped = [(c.get("name", "?"), reason(c)) for c in cases if c.find("skipped") is not None]
    if not skipped:
        return
    print(f"skipped tests ({len(skipped)}), each with its reason:")
    for name, why in sorted(skipped):
        print(f"  {name}: {why}")


if __name__ == "__main__":
    main(sys.argv[1])
