#!/usr/bin/env python3
"""Mail between learners through the demo server's submission listener, with real clients:
curl's smtp:// and Python's smtplib send, poplib and a raw socket fetch. Then --store: the
mail is there after a restart, in owner-only files, and a QUIT's deletion removes its file.

Usage: smtp_test.py SERVER
"""

import os
import poplib
import smtplib
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = None  # set from the command line
PATIENCE = 10

# Lines that begin with a dot, one a lone dot, one of two dots: RFC 5321's rule on the way
# in, RFC 1939's on the way out.
MESSAGE = (b"From: ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: dots\r\n\r\n"
           b".profile\r\n.\r\n..two\r\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\nlast\r\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, folder, store=None):
        users = os.path.join(folder, "users.txt")
        with open(users, "w", encoding="utf-8") as f:
            f.write("ann pw-ann\nbob pw-bob\n.. pw-dots\n")
        self.pop3, self.smtp = free_port(), free_port()
        self.certificate = os.path.join(folder, "demo-server-cert.pem")
        arguments = [SERVER, "--users", users, "--listen", f"127.0.0.1:{self.pop3}",
                     "--tls-listen", "none", "--teacher", "none",
                     "--smtp-listen", f"127.0.0.1:{self.smtp}"]
        if store:
            arguments += ["--store", store]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True,
                                        env=dict(os.environ, QUILLON_DIR=folder))
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line or "mail submission" in line:
                break
        else:
            raise RuntimeError("the server did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(PATIENCE)
        self.process.stdout.close()

    def login(self, name):
        client = poplib.POP3("127.0.0.1", self.pop3, timeout=PATIENCE)
        client.user(name)
        client.pass_("pw-" + name)
        return client

    def last_message(self, name):
        """The octets of the learner's last message as LIST counts them and RETR sends them,
        and the raw bytes of RETR on the wire, still dot-stuffed."""
        client = self.login(name)
        count, _ = client.stat()
        listed = int(client.list(count).split()[2])
        lines = client.retr(count)[1]
        client.quit()
        with socket.create_connection(("127.0.0.1", self.pop3), timeout=PATIENCE) as raw:
            raw.sendall(f"USER {name}\r\nPASS pw-{name}\r\nRETR {count}\r\nQUIT\r\n".encode())
            wire = b""
            while not wire.endswith(b"signing off (maildrop unchanged)\r\n"):
                piece = raw.recv(65536)
                if not piece:
                    break
                wire += piece
        return count, listed, b"\r\n".join(lines) + b"\r\n", wire


class SmtpTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.server = Server(self.dir.name)

    def tearDown(self):
        self.server.stop()
        self.dir.cleanup()

    def check_arrived(self, name, count):
        got_count, listed, message, wire = self.server.last_message(name)
        self.assertEqual(got_count, count)
        self.assertEqual(message, MESSAGE)
        self.assertEqual(listed, len(MESSAGE))
        # Stuffed again on the way out: every line that begins with "." has one more.
        self.assertIn(b"\r\n\r\n..profile\r\n..\r\n...two\r\n", wire)

    def test_curl_delivers_byte_for_byte(self):
        path = os.path.join(self.dir.name, "message.eml")
        with open(path, "wb") as f:
            f.write(MESSAGE)
        run = subprocess.run(
            ["curl", "-sS", "--max-time", "30", f"smtp://127.0.0.1:{self.server.smtp}",
             "--mail-from", "ann@example.org", "--mail-rcpt", "bob@example.org", "-T", path],
            capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.check_arrived("bob", 7)
        # A recipient who is no learner: curl says the server refused it (550).
        run = subprocess.run(
            ["curl", "-sS", "--max-time", "30", f"smtp://127.0.0.1:{self.server.smtp}",
             "--mail-from", "ann@example.org", "--mail-rcpt", "carol@example.org", "-T", path,
             "-v"], capture_output=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(b"< 550 5.1.1", run.stderr)

    def test_smtplib_delivers_in_the_clear_and_under_starttls(self):
        cases = [("plain", False, ["ann"]), ("starttls", True, ["ann", "bob@anything"])]
        count = {"ann": 6, "bob": 6}
        for label, tls, recipients in cases:
            with self.subTest(label):
                with smtplib.SMTP("127.0.0.1", self.server.smtp, timeout=PATIENCE) as client:
                    client.ehlo("learner")
                    self.assertTrue(client.has_extn("starttls"))
                    if tls:
                        context = ssl.create_default_context(cafile=self.server.certificate)
                        client.starttls(context=context)
                        client.ehlo("learner")
                        self.assertFalse(client.has_extn("starttls"))
                    self.assertEqual(client.sendmail("ann@example.org", recipients, MESSAGE), {})
                for recipient in recipients:
                    name = recipient.split("@")[0]
                    count[name] += 1
                    self.check_arrived(name, count[name])

    def test_unknown_recipient_and_too_large(self):
        with smtplib.SMTP("127.0.0.1", self.server.smtp, timeout=PATIENCE) as client:
            with self.assertRaises(smtplib.SMTPRecipientsRefused) as refused:
                client.sendmail("ann@example.org", ["carol@example.org"], MESSAGE)
            self.assertEqual(refused.exception.recipients["carol@example.org"][0], 550)
            # One refused among others: the others get it.
            refused = client.sendmail("ann@example.org", ["carol", "ann"], MESSAGE)
            self.assertEqual(list(refused), ["carol"])
            large = b"Subject: large\r\n\r\n" + (b"x" * 998 + b"\r\n") * 1100
            with self.assertRaises(smtplib.SMTPSenderRefused) as too_large:
                client.sendmail("ann@example.org", ["ann"], large)
            self.assertEqual(too_large.exception.smtp_code, 552)
        self.check_arrived("ann", 7)


class StoreTest(unittest.TestCase):
    def test_mail_kept_across_restarts_in_owner_only_files(self):
        with tempfile.TemporaryDirectory() as folder:
            store = os.path.join(folder, "store")
            server = Server(folder, store)
            try:
                with smtplib.SMTP("127.0.0.1", server.smtp, timeout=PATIENCE) as client:
                    client.sendmail("ann@example.org", ["bob", "bob", ".."], MESSAGE)
                    client.sendmail("ann@example.org", ["bob"], MESSAGE.replace(b"dots", b"two"))
            finally:
                server.stop()
            self.assertEqual(stat.S_IMODE(os.stat(store).st_mode), 0o700)
            # A name of dots keeps its folder inside the store.
            self.assertEqual(sorted(os.listdir(store)), ["%2E%2E", "ann", "bob"])
            bob = os.path.join(store, "bob")
            self.assertEqual(stat.S_IMODE(os.stat(bob).st_mode), 0o700)
            files = sorted(os.listdir(bob))
            self.assertEqual(files, ["000001.eml", "000002.eml"])
            for name in files:
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(bob, name)).st_mode), 0o600)

            server = Server(folder, store)
            try:
                second = MESSAGE.replace(b"dots", b"two")
                count, listed, message, _ = server.last_message("bob")
                self.assertEqual((count, listed), (8, len(second)))
                self.assertEqual(message, second)
                client = server.login("bob")
                client.dele(7)
                client.quit()
                self.assertEqual(os.listdir(bob), ["000002.eml"])
                with smtplib.SMTP("127.0.0.1", server.smtp, timeout=PATIENCE) as client:
                    client.sendmail("ann@example.org", ["bob"], MESSAGE)
                self.assertEqual(sorted(os.listdir(bob)), ["000002.eml", "000003.eml"])
            finally:
                server.stop()


if __name__ == "__main__":
    SERVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
