#!/usr/bin/env python3
"""Says which tests of a ctest run skipped cases and why, from ctest's JUnit report.

Usage: skipped-tests.py REPORT.xml [--sanitized]

Exits 1 when a case skipped for a reason the README does not allow where the suite ran
(section "When a test may skip"), 0 otherwise; either way, every skipped case is listed.
"""

import os
import sys
import xml.etree.ElementTree as ElementTree

ROOT = os.geteuid() == 0
SANITIZED = "--sanitized" in sys.argv[2:]

# (what the case says, where it may say it): kept in step with the README.
ALLOWED = [
    ("Dovecot cannot run here: needs root", not ROOT),
    ("only root can give a file to another user", not ROOT),
    ("root reads a file whatever its mode", ROOT),
    ("under the sanitizers", SANITIZED),
]


def main():
    report = ElementTree.parse(sys.argv[1])
    refused = 0
    for case in report.getroot().iter("testcase"):
        if case.get("status") != "notrun":
            continue
        output = case.findtext("system-out") or ""
        reasons = [line[len("SKIP   : "):] for line in output.splitlines()
                   if line.startswith("SKIP   : ")] or ["(the test did not run)"]
        for reason in reasons:
            allowed = any(text in reason and where for text, where in ALLOWED)
            refused += not allowed
            print("%s %s: %s" % ("skipped" if allowed else "SKIPPED, NOT ALLOWED HERE:",
                                 case.get("name"), reason))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
