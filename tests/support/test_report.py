#!/usr/bin/env python3
"""Reads ctest's JUnit reports and prints how many test cases ran, which were skipped, and the ten
that took longest.

A suite that runs as one process is one ctest entry; its cases are read from GoogleTest's own lines
in the entry's output, so every case counts, whichever way its suite runs. A skipped case is not a
case that ran: each is named with its reason, and one that tests/allowed-skips.txt does not allow
makes the report exit with 3 (scripts/test then fails the run).
"""
import fnmatch
import html
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

CASE = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+)(?:, where GetParam\(\) = .*)? \((\d+) ms\)$", re.M)
STARTED = re.compile(r"^\[ RUN +\] ", re.M)
# GoogleTest prints "<file>:<line>: Skipped", then the message, then the case's SKIPPED line.
SKIP_REASON = re.compile(r"^\S+:\d+: Skipped\n(.*?)\n\[  SKIPPED \] ([^\s,]+)", re.M | re.S)
ALLOWED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "allowed-skips.txt")
UNLISTED_SKIP = 3


def allowed_skips(path):
    """The allow-list: a case name (a shell pattern) and, after white space, why it may skip here."""
    entries = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            if len(parts) < 2:
                raise SystemExit(f"{path}:{number}: '{parts[0]}' gives no reason")
            entries.append((parts[0], parts[1]))
    return entries


def main(paths):
    entries = 0
    started = 0
    times = {}
    skipped = {}
    for path in paths:
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            entries += 1
            out = case.findtext("system-out") or ""
            started += len(STARTED.findall(out))
            reasons = {name: reason.strip() for reason, name in SKIP_REASON.findall(out)}
            for verdict, name, ms in CASE.findall(out):
                times[name] = max(times.get(name, 0), int(ms))
                if verdict == "SKIPPED":
                    skipped[html.unescape(name)] = html.unescape(reasons.get(name, ""))
    allowed = allowed_skips(ALLOWED)
    unlisted = []
    print()
    print(f"Test cases run: {started - len(skipped)}, skipped: {len(skipped)}, in {entries} test processes")
    for name in sorted(skipped):
        why = next((reason for pattern, reason in allowed if fnmatch.fnmatchcase(name, pattern)), None)
        if why is None:
            unlisted.append(name)
        print(f"  skipped {name}: {skipped[name] or '(no reason given)'}"
              + (f" [allowed: {why}]" if why is not None else " [NOT ALLOWED: not in tests/allowed-skips.txt]"))
    print("Slowest tests:")
    for name, ms in sorted(times.items(), key=lambda item: -item[1])[:10]:
        print(f"  {ms / 1000:8.2f} s {html.unescape(name)}")
    if unlisted:
        print(f"{len(unlisted)} skipped case(s) not allowed by tests/allowed-skips.txt: {', '.join(unlisted)}")
        return UNLISTED_SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
