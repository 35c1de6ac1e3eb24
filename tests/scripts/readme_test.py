"""The shell examples of the README and of the developers' pages, run as written, and the
README's table of the demo server's options.

Every indented command line of README.md, docs/HACKING.md and CONTRIBUTING.md is either run
here or named below with the reason it is not (it is what runs this test, installs on the machine, or is a benchmark, whose target
this test builds and finds). An example the table does not know fails the test, so that a new
one is run or given its reason. Each runs in a folder of its own, where `build` is this build
and `data` the demo server's data folder (QUILLON_DIR), one for each server; the ports of the examples stand for
free ones, and the classroom's 0.0.0.0 for loopback, so that nothing here is reachable from
elsewhere. The settings of other clients (a block that begins "# demo.NAMErc") are written
into the folder as that file, with the port of its server and the MD5 fingerprint of its
certificate, and the commands that use them fetch the sample messages with the real
clients. The README's table of the demo server's options is the one its texts make.

Usage: readme_test.py SOURCE_DIR BUILD_DIR
"""

import difflib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD = sys.argv[1], sys.argv[2]
PAGES = ["README.md", "docs/HACKING.md", "CONTRIBUTING.md"]
TEXTS = {page: open(os.path.join(SOURCE, page), encoding="utf-8").read() for page in PAGES}
README = TEXTS["README.md"]
SAMPLE_1 = open(os.path.join(SOURCE, "tools/demo-server/mailbox/01-hello.eml"), "rb").read()
PATIENCE = 30

NOT_RUN = {
    "bash scripts/start.sh": "opens the window and waits for it; run on a bare machine by hand",
    "bash scripts/test.sh": "the test command itself, which runs this test",
    "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build "
    "--target package": "test_package makes the same package from this build",
    "sudo apt install ./build/quillon_*.deb": "installs on the machine; test_package checks "
    "the package",
    "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo": "configures the build "
    "this test runs in",
    '(cd build && QT_QPA_PLATFORM=offscreen ctest -j "$(nproc)")': "the whole suite, which "
    "runs this test",
    "scripts/lint.sh build": "the test command's lint step; test_lint_script checks the script",
    "cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=ON":
    "the test command's sanitizer build",
    'cmake --build build-asan && (cd build-asan && QT_QPA_PLATFORM=offscreen ctest -j "$(nproc)")':
    "the test command's suite under the sanitizers",
    "CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
    "-DQUILLON_FUZZ=ON": "the test command's fuzz build",
    "cmake --build build-fuzz --target quillon_fuzzers": "the test command's fuzz build",
    "mkdir -p build-fuzz/new && build-fuzz/fuzz/fuzz_list_parser build-fuzz/new "
    "fuzz/corpus/list_parser": "runs until stopped; the test command runs each fuzzer for a "
    "bounded time",
    "duplicates --change --base main": "a reviewer's tool, not part of the project",
    "python3 scripts/real-clients.py build/tools/demo-server/quillon-demo-server --out "
    "clients.md": "test_real_clients runs it and compares the README's table with it",
}
# The settings files of other clients, and what each command that uses them leaves behind.
CLIENT_FILE = re.compile(r"^# (demo\.[a-z]+rc)$")
CLIENT_MAILBOXES = {"fetchmail": "demo.mbox", "mpop": "demo-mpop.mbox",
                    "neomutt": "demo-neomutt.mbox"}
# Benchmarks are never run by the tests: their targets are built and their programs found.
BENCHMARK = re.compile(r"^(?:cmake .*&& )?cmake --build build --target (\S+)(?: && build/(\S+))?$"
                       r"|^build/bench/(quillon-bench)(?: --full)?\s*(?:#.*)?$")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def examples():
    """(where, command) of each line of the indented code blocks (after a blank line, 4
    spaces in, or more within a list), and apart the blocks that are data, not commands: the
    bench's tables, the lines of class.txt and the clients' settings files."""
    blocks, block, previous = [], None, ""
    for page in PAGES:
        for number, line in enumerate(TEXTS[page].splitlines(), 1):
            if line.startswith("    ") and (block is not None or previous.strip() == ""):
                if block is None:
                    block = []
                    blocks.append(block)
                block.append(("%s:%d" % (page, number), line.strip()))
            else:
                block = None
            previous = line
        block, previous = None, ""
    commands, data = [], []
    for block in blocks:
        first = block[0][1]
        if first.startswith("measure ") or first.startswith("# "):
            data.append([text for _, text in block])
        else:
            commands.extend(block)
    return commands, data


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Folder:
    """A folder with `build` and `data`, and the demo servers started there."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="readme-")
        os.symlink(os.path.abspath(BUILD), os.path.join(self.path, "build"))
        os.mkdir(os.path.join(self.path, "data"), 0o700)
        self.env = dict(os.environ, QUILLON_DIR=os.path.join(self.path, "data"))
        self.ports = {"11110": str(free_port()), "11995": str(free_port()),
                      "11111": str(free_port())}
        self.servers = []

    def as_here(self, command):
        for written, port in self.ports.items():
            command = command.replace(written, port)
        return command.replace("0.0.0.0:", "127.0.0.1:")

    def run(self, command, timeout=PATIENCE, extra=""):
        return subprocess.run(self.as_here(command) + extra, shell=True, cwd=self.path,
                              env=self.env, capture_output=True, timeout=timeout,
                              executable="/bin/bash", stdin=subprocess.DEVNULL)

    def start(self, command):
        """A server example, running until the folder is done; waits until it listens and
        gives what it printed at start."""
        log = open(os.path.join(self.path, "server-%d.log" % len(self.servers)), "w+b")
        server = subprocess.Popen(self.as_here(command), shell=True, cwd=self.path, env=self.env,
                                  stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                                  executable="/bin/bash", stdin=subprocess.DEVNULL)
        self.servers.append(server)
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and server.poll() is None:
            log.seek(0)
            printed = log.read()
            if b"STLS on" in printed:
                return printed.decode(errors="replace")
            time.sleep(0.05)
        log.seek(0)
        check(False, "%s did not start: %s" % (command, log.read().decode(errors="replace")))
        return ""

    def done(self):
        for server in self.servers:
            if server.poll() is None:
                os.killpg(server.pid, signal.SIGTERM)
                check(server.wait(PATIENCE) == 0, "a server example did not stop on SIGTERM")
        shutil.rmtree(self.path)


def expect(result, command, wanted):
    out = result.stdout
    check(result.returncode == 0 and wanted in out,
          "%s: exit %d, %r" % (command, result.returncode, (out + result.stderr)[-600:]))


def run_clients(folder, commands, settings):
    """The client examples against the demo server as the start command runs it; the other
    clients with their settings files, in a home of their own."""
    printed = folder.start("build/tools/demo-server/quillon-demo-server --listen "
                           "127.0.0.1:11110 --tls-listen 127.0.0.1:11995")
    md5 = re.search(r"MD5:([0-9A-F:]{47})", printed)
    if not check(md5, "no MD5 fingerprint in the server's start line: " + printed):
        return
    for name, lines in settings.items():
        text = folder.as_here("\n".join(lines) + "\n")
        text = re.sub(r'sslfingerprint "[0-9A-F:]*"', 'sslfingerprint "%s"' % md5.group(1), text)
        with open(os.path.join(folder.path, name), "w", encoding="utf-8") as f:
            f.write(text)
    folder.env["HOME"] = folder.path
    folder.env["TERM"] = "xterm"
    for command in commands:
        client = command.split(" && ")[-1].split()[0]
        if command.startswith("curl "):
            expect(folder.run(command), command, SAMPLE_1)
        elif client in CLIENT_MAILBOXES:
            run_client(folder, command, client)
        elif "| nc -N " in command:
            result = folder.run(command)
            expect(result, command, b"+OK Quillon demo POP3 server signing off")
            crlf = SAMPLE_1.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            check(crlf in result.stdout, command + ": no message 1")


def run_client(folder, command, client):
    """fetchmail, mpop or neomutt as the README starts it; neomutt, which wants a terminal
    and a key, on a pseudo-terminal with its G pressed for it."""
    if client == "neomutt":
        batch = " -e 'push <fetch-mail><quit>'"
        head, _, neomutt = command.rpartition(" && ")
        command = '%s && script -qec "%s%s" /dev/null' % (head, neomutt, batch)
    # A client that asks something (neomutt, of a certificate it does not trust) waits for
    # ever: it is stopped with all it started.
    client_run = subprocess.Popen(folder.as_here(command), shell=True, cwd=folder.path,
                                  env=folder.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  executable="/bin/bash", start_new_session=True)
    try:
        said, _ = client_run.communicate(timeout=PATIENCE)
        status = client_run.returncode
    except subprocess.TimeoutExpired:
        os.killpg(client_run.pid, signal.SIGKILL)
        said, _ = client_run.communicate()
        status = "hung"
    path = os.path.join(folder.path, CLIENT_MAILBOXES[client])
    got = open(path, "rb").read().replace(b"\r\n", b"\n") if os.path.exists(path) else b""
    body = SAMPLE_1.replace(b"\r\n", b"\n").split(b"\n\n", 1)[1].strip()
    check(status == 0 and got.count(b"\nSubject: ") + got.startswith(b"Subject: ") >= 6 and
          body in got, "%s: exit %s, %d octets in %s: %r" % (command, status, len(got),
                                                              CLIENT_MAILBOXES[client],
                                                              said[-600:]))


def run_classroom(folder, command, class_txt):
    with open(os.path.join(folder.path, "class.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(class_txt) + "\n")
    if not folder.start(command):
        return
    plain = folder.ports["11110"]
    for user in ["tanaka:himitsu", "suzuki:hana 2024"]:
        curl = "curl -s pop3://127.0.0.1:%s/1 -u '%s'" % (plain, user)
        expect(folder.run(curl), command + " as " + user, SAMPLE_1)
    names = re.search(r"--cert-names (\S+)", command)
    if names:
        # A learner's curl at the teacher's address, verified as that address; the connection
        # itself goes to loopback.
        address, tls = names.group(1).split(",")[0], folder.ports["11995"]
        curl = ("curl -s --connect-to %s:%s:127.0.0.1:%s --cacert data/demo-server-cert.pem "
                "pop3s://%s:%s/1 -u tanaka:himitsu" % (address, tls, tls, address, tls))
        expect(folder.run(curl), command + " over POP3S by the teacher's address", SAMPLE_1)


def run_paced(folder, command):
    if not folder.start(command):
        return
    port = int(folder.ports["11111"])
    with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as s:
        greeting = b""
        while b"\r\n" not in greeting:
            piece = s.recv(64)
            if not piece:
                break
            check(len(piece) <= 16, command + ": a write of more than 16 octets")
            greeting += piece
        check(greeting.startswith(b"+OK Quillon demo POP3 server ready"), command + ": greeting")


def options_table():
    """The README's table of the demo server's options, as quillon-demo-server-docs makes it
    from the texts of the server's --help."""
    made = subprocess.run([os.path.join(BUILD, "tools/demo-server/quillon-demo-server-docs"),
                           "markdown"], capture_output=True, text=True, timeout=PATIENCE)
    if not check(made.returncode == 0, "quillon-demo-server-docs markdown: " + made.stderr):
        return
    start = README.find("| Option | Meaning |\n")
    end = README.find("\n\n", start)
    written = README[start:end + 1] if start >= 0 else ""
    if not check(written == made.stdout, "the README's table of options differs from the "
                 "server's texts (- README, + made):"):
        sys.stdout.writelines(difflib.unified_diff(written.splitlines(True),
                                                   made.stdout.splitlines(True)))


def main():
    commands, data = examples()
    settings = {CLIENT_FILE.match(block[0]).group(1): block[1:] for block in data
                if CLIENT_FILE.match(block[0])}
    class_txt = next((block for block in data
                      if block[0].startswith("# ") and not CLIENT_FILE.match(block[0])), [])
    folders = []

    def folder():
        folders.append(Folder())
        return folders[-1]

    clients, ran = [], 0
    try:
        for where, command in commands:
            known = BENCHMARK.match(command)
            if command in NOT_RUN:
                print("not run here (%s, %s): %s" % (where, NOT_RUN[command], command))
            elif known:
                target = known.group(1) or known.group(3)
                if known.group(1):
                    expect(folder().run("cmake --build build --target " + target, timeout=600),
                           command, b"")
                program = os.path.join(BUILD, "bench", target)
                check(os.access(program, os.X_OK), "%s: no program %s" % (command, program))
                print("built, not run (a benchmark): " + command)
            elif command == "cmake --build build && (cd build && QT_QPA_PLATFORM=offscreen ctest -L unit)":
                expect(folder().run(command, timeout=600), command, b"100% tests passed")
                ran += 1
            elif (command.startswith("curl ") or "| nc -N " in command or
                  command.split(" && ")[-1].split()[0] in CLIENT_MAILBOXES):
                clients.append(command)
            elif "--users class.txt" in command:
                run_classroom(folder(), command, class_txt)
                ran += 1
            elif "--chunk-size" in command and command.startswith("build/tools/demo-server/"):
                run_paced(folder(), command)
                ran += 1
            else:
                check(False, "%s, an example this test does not know: %s" % (where, command))
        run_clients(folder(), clients, settings)
        ran += len(clients)
        options_table()
    finally:
        for each in folders:
            each.done()
    check(class_txt, "the classroom's class.txt lines are missing")
    check(sorted(settings) == ["demo.fetchmailrc", "demo.mpoprc", "demo.neomuttrc"],
          "the settings of other clients are %s" % sorted(settings))
    print("%d examples run, %d failure(s)" % (ran, len(failures)))
    sys.exit(1 if failures else 0)


main()
