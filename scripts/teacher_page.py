"""The demo server as a classroom runs it, with its teacher's page, and Debian's chromium
headless to look at the page: shared by the page's test and the README's picture of it."""

import os
import poplib
import socket
import ssl
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PATIENCE = 10  # seconds for what has no time limit of its own


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DemoClassroom:
    """A demo server with the given learners (name: password) and its page, on free loopback
    ports, in a folder of its own."""

    def __init__(self, server, passwords, arguments=()):
        self.passwords = passwords
        self.dir = tempfile.TemporaryDirectory()
        users = os.path.join(self.dir.name, "users.txt")
        with open(users, "w", encoding="utf-8") as f:
            for name, password in passwords.items():
                f.write(f"{name} {password}\n")
        self.pop3 = free_port()
        self.http = free_port()
        env = dict(os.environ, QUILLON_DIR=self.dir.name)
        self.process = subprocess.Popen(
            [server, "--users", users, "--listen", f"127.0.0.1:{self.pop3}", "--tls-listen",
             "none", "--teacher", f"127.0.0.1:{self.http}", "--auth-failure-delay", "0",
             *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.url = None
        deadline = time.monotonic() + PATIENCE
        while self.url is None and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            if "teacher's page on " in line:
                self.url = line.split("teacher's page on ", 1)[1].strip()
        if self.url is None:
            self.stop()
            raise RuntimeError("the server printed no URL of the teacher's page")
        self.token = self.url.split("token=", 1)[1]
        self.certificate = os.path.join(self.dir.name, "demo-server-cert.pem")

    def stop(self):
        self.process.terminate()
        self.process.wait(PATIENCE)
        self.process.stdout.close()
        self.dir.cleanup()

    def learner(self, name, tls=False):
        """A learner logged in with USER and PASS, after STLS when `tls`."""
        client = poplib.POP3("127.0.0.1", self.pop3, timeout=PATIENCE)
        if tls:
            client.stls(ssl.create_default_context(cafile=self.certificate))
        client.user(name)
        client.pass_(self.passwords[name])
        return client


def browser(profile, width=1400, height=1000):
    """Debian's chromium, headless, with its network log kept for the test to read."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", f"--window-size={width},{height}",
                     f"--user-data-dir={profile}", "--lang=ja", "--hide-scrollbars"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
