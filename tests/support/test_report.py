#!/usr/bin/env python3
"""Reads ctest's JUnit reports and prints how many test cases ran and the ten that took longest.

A suite that runs as one process is one ctest entry; its cases are read from GoogleTest's own lines
in the entry's output, so every case counts, whichever way its suite runs.
"""
import html
import re
import sys
import xml.etree.ElementTree as ElementTree

CASE = re.compile(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+)(?:, where GetParam\(\) = .*)? \((\d+) ms\)$", re.M)
STARTED = re.compile(r"^\[ RUN +\] ", re.M)


def main(paths):
    entries = 0
    started = 0
    times = {}
    for path in paths:
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            entries += 1
            out = case.findtext("system-out") or ""
            started += len(STARTED.findall(out))
            for name, ms in CASE.findall(out):
                times[name] = max(times.get(name, 0), int(ms))
    print()
    print(f"Test cases run: {started}, in {entries} test processes")
    print("Slowest tests:")
    for name, ms in sorted(times.items(), key=lambda item: -item[1])[:10]:
        print(f"  {ms / 1000:8.2f} s {html.unescape(name)}")


if __name__ == "__main__":
    main(sys.argv[1:])
