#!/usr/bin/env python3
"""How real POP3 clients take each quirk of the demo server.

Runs fetchmail, mpop, getmail6, neomutt (its <fetch-mail>, pushed on a pseudo-terminal), curl
and Python's poplib against quillon-demo-server with each --quirk in turn, and with none, and
writes a Markdown table: for each quirk and client, how many of the three test messages came
through as they were sent, and what the client reported. Every run has a server of its own on
a free loopback port and a folder of its own; the runs go side by side and each is given up
after a while, so that a client that waits for ever is shown as hung.

The clients log in as they do by default with these settings, so curl and fetchmail take the
best SASL mechanism the server offers (CRAM-MD5), the others USER and PASS.

Usage: real-clients.py SERVER [--out FILE] [--quirks a,b,...] [--clients x,y,...]
  SERVER   the quillon-demo-server executable
  --out    where the table goes (default: standard output)
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

PATIENCE = 20  # seconds a client may take before it counts as hung
PYTHON = "/usr/bin/python3"

# The messages served: a plain one, one with lines that begin with "." (one a lone "."),
# and a third, so that a quirk that hits one message shows as one of three.
MESSAGES = [
    b"Subject: one\r\n\r\nfirst line\r\nsecond line\r\n",
    b"Subject: dots\r\n\r\n.profile\r\n.\r\n..two dots\r\nlast line\r\n",
    b"Subject: three\r\n\r\nthird\r\n",
]

CLIENTS = ["fetchmail", "mpop", "getmail6", "neomutt", "curl", "poplib"]

# Added by the clients on delivery, not part of what was sent.
ADDED = re.compile(rb"^(Received|Return-Path|Status|Content-Length|Lines|X-[\w-]+|Delivered-To):",
                   re.I)

# What a client says that tells what went wrong: its errors and warnings, the server's -ERR.
TELLING = re.compile(r"-ERR|error|warning|mismatch|timed? ?out|fail|refused|unexpected|invalid|"
                     r"duplicate|too long|closed|denied|expected|protocol", re.I)
# Said every time, and telling nothing.
ROUTINE = re.compile(r"Running as root|read_all and not delete|Query status=", re.I)


def content(message):
    """The subject and body of a delivered message, line ends as LF, headers that clients add
    left out, a leading "From " line of an mbox too."""
    message = message.replace(b"\r\n", b"\n")
    if message.startswith(b"From "):
        message = message.split(b"\n", 1)[1]
    head, _, body = message.partition(b"\n\n")
    kept, skipping = [], False
    for line in head.split(b"\n"):
        if line[:1] in (b" ", b"\t"):
            if not skipping:
                kept.append(line)
            continue
        skipping = bool(ADDED.match(line))
        if not skipping:
            kept.append(line)
    return b"\n".join(kept) + b"\n\n" + body.rstrip(b"\n")


def mbox_messages(data):
    """The messages of an mbox (From-lines unquoted as mboxrd writes them)."""
    messages, current = [], None
    for line in data.split(b"\n"):
        if line.startswith(b"From "):
            if current is not None:
                messages.append(b"\n".join(current))
            current = [line]
        elif current is not None:
            current.append(re.sub(rb"^>(>*From )", rb"\1", line))
    if current is not None:
        messages.append(b"\n".join(current))
    return messages


class Server:
    """The demo server with one quirk (or none), on a free loopback port."""

    def __init__(self, program, quirk, folder):
        box = os.path.join(folder, "mailbox")
        os.mkdir(box)
        for number, message in enumerate(MESSAGES, 1):
            with open(os.path.join(box, "%d.eml" % number), "wb") as f:
                f.write(message)
        data = os.path.join(folder, "data")
        os.mkdir(data, 0o700)
        arguments = [program, "--listen", "127.0.0.1:0", "--tls-listen", "none",
                     "--auth-failure-delay", "0", "--mailbox", box]
        if quirk:
            arguments += ["--quirk", quirk]
        self.log = open(os.path.join(folder, "server.log"), "wb")
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=self.log,
                                        stdin=subprocess.DEVNULL,
                                        env=dict(os.environ, QUILLON_DIR=data))
        self.port = None
        for line in self.process.stdout:
            found = re.search(rb"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
            if b"STLS on" in line:
                break
        if not self.port:
            raise RuntimeError("the demo server did not start")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.log.close()


def run(command, folder, env=None, shell=False):
    """Runs a client; (exit status or None when it hung, its output as text)."""
    with open(os.path.join(folder, "client.log"), "w+b") as out:
        process = subprocess.Popen(command, cwd=folder, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, shell=shell,
                                   env=dict(os.environ, HOME=folder, **(env or {})),
                                   start_new_session=True)
        try:
            status = process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            status = None
        out.seek(0)
        return status, out.read().decode("utf-8", "replace")


def files_in(folder):
    return [open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))]


def fetchmail(port, folder, password):
    out = os.path.join(folder, "out")
    os.mkdir(out)
    rc = os.path.join(folder, "fetchmailrc")
    with open(rc, "w") as f:
        f.write('set no syslog\npoll 127.0.0.1 service %d protocol pop3 timeout %d:\n'
                '  user "demo" there with password "%s" is "root" here\n'
                "  options keep no rewrite sslproto '' mda \"/bin/sh -c 'cat > %s/msg.$$'\"\n"
                % (port, PATIENCE - 5, password, out))
    os.chmod(rc, 0o600)
    status, text = run(["fetchmail", "-f", rc, "--pidfile", os.path.join(folder, "pid"),
                        "--idfile", os.path.join(folder, "ids")], folder)
    # 1: no mail, which is a failure here; fetchmail's own status otherwise.
    return status, text, files_in(out)


def mpop(port, folder, password):
    mbox = os.path.join(folder, "mbox")
    status, text = run(["mpop", "-C", "/dev/null", "--host=127.0.0.1", "--port=%d" % port,
                        "--auth=user", "--user=demo", "--passwordeval=echo " + password, "--tls=off",
                        "--keep=on", "--received-header=off", "--timeout=%d" % (PATIENCE - 5),
                        "--uidls-file=" + os.path.join(folder, "uidls"),
                        "--delivery=mbox," + mbox], folder)
    data = open(mbox, "rb").read() if os.path.exists(mbox) else b""
    return status, text, mbox_messages(data)


def getmail6(port, folder, password):
    out = os.path.join(folder, "out")
    os.mkdir(out)
    rc = os.path.join(folder, "getmailrc")
    with open(rc, "w") as f:
        f.write(textwrap.dedent("""\
            [retriever]
            type = SimplePOP3Retriever
            server = 127.0.0.1
            port = %d
            username = demo
            password = %s
            timeout = %d

            [destination]
            type = MDA_external
            path = /bin/sh
            arguments = ("-c", "cat > %s/msg.$$")
            allow_root_commands = true

            [options]
            delete = false
            delivered_to = false
            received = false
            message_log_syslog = false
            """) % (port, password, PATIENCE - 5, out))
    status, text = run(["getmail", "--getmaildir", folder, "--rcfile", rc], folder)
    return status, text, files_in(out)


def neomutt(port, folder, password):
    mbox = os.path.join(folder, "mbox")
    open(mbox, "wb").close()
    rc = os.path.join(folder, "neomuttrc")
    with open(rc, "w") as f:
        f.write(textwrap.dedent("""\
            set pop_host="pop://demo:%s@127.0.0.1:%d"
            set pop_authenticators="user"
            set ssl_starttls=no
            set ssl_force_tls=no
            set pop_delete=no
            set folder="%s"
            set spoolfile="%s"
            set mbox="%s/read"
            set record=""
            set postponed="%s/postponed"
            set timeout=%d
            set quit=yes
            """) % (password, port, folder, mbox, folder, folder, PATIENCE - 5))
    # neomutt wants a terminal: script(1) gives it one; what it says is on its status line.
    command = ("neomutt -n -F %s -e 'push <fetch-mail><quit>'" % rc)
    status, text = run(["script", "-qec", command, "/dev/null"], folder, env={"TERM": "xterm"})
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Z]|\x1b[=>]|\r", "\n", text)
    return status, text, mbox_messages(open(mbox, "rb").read())


def curl(port, folder, password):
    arguments = ["curl", "-sS", "--max-time", str(PATIENCE - 5), "-u", "demo:" + password]
    paths = [os.path.join(folder, "msg.%d" % n) for n in range(1, len(MESSAGES) + 1)]
    for number, path in enumerate(paths, 1):
        arguments += ["pop3://127.0.0.1:%d/%d" % (port, number), "-o", path]
    status, text = run(arguments, folder)
    return status, text, [open(p, "rb").read() for p in paths
                          if os.path.exists(p) and os.path.getsize(p) > 0]


POPLIB = textwrap.dedent("""\
    import poplib, sys
    pop = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=%d)
    pop.user("demo")
    pop.pass_(sys.argv[2])
    count, _ = pop.stat()
    for number in range(1, count + 1):
        _, lines, _ = pop.retr(number)
        open("msg.%%d" %% number, "wb").write(b"\\r\\n".join(lines) + b"\\r\\n")
    pop.quit()
    """) % (PATIENCE - 5)


def poplib(port, folder, password):
    status, text = run([PYTHON, "-c", POPLIB, str(port), password], folder)
    names = sorted(name for name in os.listdir(folder) if name.startswith("msg."))
    return status, text, [open(os.path.join(folder, name), "rb").read() for name in names]


# The quirks that show only after a wrong password, or at a second login: the client is
# given a wrong one, or run twice and its second run shown.
WRONG_PASSWORD = {"err-then-close", "hangup-after-bad-pass"}
TWICE = {"login-delay"}

RUNNERS = {"fetchmail": fetchmail, "mpop": mpop, "getmail6": getmail6, "neomutt": neomutt,
           "curl": curl, "poplib": poplib}


def telling(text):
    """What the client said that tells most of what went wrong, shortened: the server's
    -ERR when it quotes one, the exception of a traceback, else its first complaint."""
    lines = [re.sub(r"\s+", " ", line).strip() for line in text.splitlines()]
    lines = [line for line in lines if TELLING.search(line) and not ROUTINE.search(line)]
    if not lines:
        return ""
    quoting = [line for line in lines if "-ERR" in line]
    line = quoting[0] if quoting else lines[-1] if "Traceback" in text else lines[0]
    # mpop writes its progress and its complaint on one line.
    line = line[line.rindex("mpop: "):] if "mpop: " in line else line
    # What changes from run to run: the server's port, curl's clock.
    line = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1", line)
    line = re.sub(r" after \d+ milliseconds", "", line)
    line = line.replace("|", "/")
    return line if len(line) <= 100 else line[:97] + "..."


def outcome(program, quirk, client):
    folder = tempfile.mkdtemp(prefix="real-clients-")
    try:
        server = Server(program, quirk, folder)
        client_folder = os.path.join(folder, "client")
        os.mkdir(client_folder)
        password = "wrong" if quirk in WRONG_PASSWORD else "demo"
        try:
            if quirk in TWICE:
                first = os.path.join(folder, "first")
                os.mkdir(first)
                RUNNERS[client](server.port, first, password)
            status, text, delivered = RUNNERS[client](server.port, client_folder, password)
        finally:
            server.stop()
        wanted = [content(m) for m in MESSAGES]
        got = [content(m) for m in delivered]
        intact = sum(1 for m in got if m in wanted)
        cell = "%d of %d intact" % (intact, len(MESSAGES))
        if len(got) > intact:
            cell += ", %d altered" % (len(got) - intact)
        cell += "; hung, stopped after %d s" % PATIENCE if status is None else "; exit %d" % status
        said = telling(text)
        if said:
            cell += ': "%s"' % said
        return cell
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def quirk_names(program):
    """The quirks as the server's --help lists them."""
    helped = subprocess.run([program, "--help"], capture_output=True, text=True,
                            timeout=PATIENCE).stdout
    listed = re.search(r"--quirk <NAME>.*?:(.*?)\.", helped, re.S).group(1)
    return [name.strip() for name in listed.split(",")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("server")
    parser.add_argument("--out")
    parser.add_argument("--quirks")
    parser.add_argument("--clients")
    args = parser.parse_args()
    program = os.path.abspath(args.server)
    quirks = args.quirks.split(",") if args.quirks else quirk_names(program)
    clients = args.clients.split(",") if args.clients else CLIENTS
    missing = [c for c in clients if not shutil.which({"getmail6": "getmail",
                                                       "poplib": PYTHON}.get(c, c))]
    if missing:
        sys.exit("real-clients.py: not installed: %s" % ", ".join(missing))
    rows = [""] + quirks  # "" is the server as it should be
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
        futures = {(q, c): pool.submit(outcome, program, q, c) for q in rows for c in clients}
        cells = {key: future.result() for key, future in futures.items()}
    lines = ["| `--quirk` | " + " | ".join(clients) + " |",
             "|---|" + "---|" * len(clients)]
    for quirk in rows:
        name = "`%s`" % quirk if quirk else "(none)"
        lines.append("| %s | " % name + " | ".join(cells[(quirk, c)] for c in clients) + " |")
    table = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(table)
    else:
        sys.stdout.write(table)
    print("real-clients.py: %d runs in %.0f s" % (len(cells), time.monotonic() - started),
          file=sys.stderr)


if __name__ == "__main__":
    main()
