"""scripts/real-clients.py against the demo server of this build: every quirk of its --help has
a row and every client a column; with no quirk each client gets the three messages whole, so
that what a row shows is the quirk's doing; and a few quirks are seen to reach the clients.
The README's quirk section has the table with the same rows and columns.

Usage: real_clients_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import subprocess
import sys
import tempfile

SOURCE, BUILD = sys.argv[1], sys.argv[2]
SERVER = os.path.join(BUILD, "tools/demo-server/quillon-demo-server")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def table(text):
    """{row name: [cells]} of the first Markdown table whose header begins "| `--quirk` |
    fetchmail"."""
    rows, header, inside = {}, None, False
    for line in text.splitlines():
        if line.startswith("| `--quirk` | fetchmail"):
            header, inside = [c.strip() for c in line.strip("|").split("|")][1:], True
        elif inside and line.startswith("|---"):
            continue
        elif inside and line.startswith("| "):
            cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
            rows[cells[0]] = cells[1:]
        elif inside:
            break
    return header, rows


with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "table.md")
    run = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts/real-clients.py"),
                          SERVER, "--out", out], capture_output=True, text=True, timeout=600)
    check(run.returncode == 0, "real-clients.py: exit %d: %s" % (run.returncode, run.stderr))
    made = open(out, encoding="utf-8").read() if os.path.exists(out) else ""
print(made)

header, rows = table(made)
clients = ["fetchmail", "mpop", "getmail6", "neomutt", "curl", "poplib"]
check(header == clients, "the columns are %s" % header)
helped = subprocess.run([SERVER, "--help"], capture_output=True, text=True).stdout
quirks = [q.strip() for q in re.search(r"--quirk <NAME>.*?:(.*?)\.", helped, re.S).group(1)
          .split(",")]
check(list(rows) == ["(none)"] + ["`%s`" % q for q in quirks], "the rows are %s" % list(rows))
for client, cell in zip(clients, rows.get("(none)", [])):
    check(cell == "3 of 3 intact; exit 0", "%s without a quirk: %s" % (client, cell))
poplib = clients.index("poplib")
for quirk, seen in [("no-stuffing", "1 of 3 intact"), ("sys-temp", "[SYS/TEMP]"),
                    ("login-delay", "[LOGIN-DELAY]"), ("err-then-close", "wrong user name")]:
    cell = rows.get("`%s`" % quirk, [""] * len(clients))[poplib]
    check(seen in cell, "poplib with %s: %s" % (quirk, cell))

readme_header, readme_rows = table(open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read())
check(readme_header == header and list(readme_rows) == list(rows),
      "the README's table of real clients has other rows or columns than the script's")
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
