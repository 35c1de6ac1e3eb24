#!/usr/bin/env python3
"""The teacher's page of the demo server in a real browser: Debian's chromium, headless,
driven through chromium-driver by python3-selenium, against the real server, with Python's
poplib as the learners' client.

Usage: teacher_page_test.py SERVER LESSON
"""

import base64
import email
import email.policy
import http.client
import json
import os
import poplib
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
from teacher_page import PATIENCE, DemoClassroom, browser  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

SERVER = None  # set from the command line
LESSON = None  # the shipped lesson of deleting and UIDL
PASSWORDS = {"ann": "pw-ann Zq81", "bob": "pw-bob-Yx27"}


class Classroom(DemoClassroom):
    """Two learners, the lesson, and requests to the page sent as the test says."""

    def __init__(self):
        super().__init__(SERVER, PASSWORDS, ["--smtp-listen", "none", "--lesson", LESSON])

    def request(self, path, host=None, cookie=None, method="GET", body=None, origin=None):
        """Status, header fields and body of one request."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http, timeout=PATIENCE)
        connection.putrequest(method, path, skip_host=True)
        connection.putheader("Host", host or f"127.0.0.1:{self.http}")
        if cookie:
            connection.putheader("Cookie", cookie)
        if origin:
            connection.putheader("Origin", origin)
        if body is not None:
            connection.putheader("Content-Type", "application/x-www-form-urlencoded")
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data


class TeacherPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.room = Classroom()
        cls.profile = tempfile.TemporaryDirectory()
        cls.driver = browser(cls.profile.name)
        cls.received = []  # what the page was sent: bodies and event data

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.profile.cleanup()
        cls.room.stop()

    def cell(self, name, column):
        return self.driver.find_element(
            By.CSS_SELECTOR, f'#learners tr[data-name="{name}"] td.{column}').text

    def wait_for(self, condition, seconds=PATIENCE):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.02).until(
            lambda _: condition())

    def collect(self):
        """What the browser has received so far, from its network log."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            method, params = message["method"], message.get("params", {})
            if method == "Network.eventSourceMessageReceived":
                self.received.append(params["data"])
            elif method == "Network.loadingFinished":
                try:
                    body = self.driver.execute_cdp_cmd(
                        "Network.getResponseBody", {"requestId": params["requestId"]})
                    self.received.append(body["body"])
                except Exception:  # a redirect or a stream has no body to give
                    pass

    def test_1_refused_without_the_token_or_for_another_host(self):
        room = self.room
        good = f"quillon_teacher_{room.http}={room.token}"
        cases = [
            ("no cookie", "/", None, None, 403),
            ("no cookie, script", "/teacher.js", None, None, 403),
            ("no cookie, events", "/events?follow=ann", None, None, 403),
            ("wrong cookie", "/", None, f"quillon_teacher_{room.http}=" + "x" * len(room.token), 403),
            ("wrong token", "/?token=" + "y" * len(room.token), None, None, 403),
            ("foreign host, token", f"/?token={room.token}", f"evil.example:{room.http}", None,
             403),
            ("foreign host, cookie", "/", f"evil.example:{room.http}", good, 403),
            ("other port", "/", "127.0.0.1:1", good, 403),
            ("localhost", "/", f"localhost:{room.http}", good, 200),
            ("address", "/", None, good, 200),
        ]
        for label, path, host, cookie, status in cases:
            with self.subTest(label):
                got, fields, body = room.request(path, host=host, cookie=cookie)
                self.assertEqual(got, status, body)
                if status == 403:
                    self.assertNotIn("Set-Cookie", fields)
                    self.assertNotIn(b"<html", body)
        got, fields, _ = room.request(f"/?token={room.token}")
        self.assertEqual(got, 303)
        cookie = fields["Set-Cookie"]
        for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(attribute, cookie)
        # An action asked for by another site's page is refused even with the cookie.
        got, _, _ = room.request("/api/reset", cookie=good, method="POST", body=b"name=ann",
                                 origin="http://evil.example")
        self.assertEqual(got, 403)

    def test_2_learners_shown_within_a_second(self):
        room, driver = self.room, self.driver
        driver.get(room.url)
        self.wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#learners tbody tr"))
        self.assertEqual(self.cell("ann", "connected"), "未接続")
        self.assertTrue(driver.execute_script("return document.cookie === ''"),
                        "the cookie is HttpOnly")
        self.assertNotIn("token", driver.current_url)

        ann = room.learner("ann")
        bob = room.learner("bob", tls=True)
        logged_in = time.monotonic()
        self.wait_for(lambda: self.cell("ann", "state") == "処理" and
                      self.cell("bob", "state") == "処理", seconds=1)
        self.assertLess(time.monotonic() - logged_in, 1.0)
        self.assertEqual(self.cell("ann", "connected"), "接続中")
        self.assertEqual(self.cell("ann", "tls"), "平文")
        self.assertTrue(self.cell("bob", "tls").startswith("TLSv1."), self.cell("bob", "tls"))
        self.assertEqual(self.cell("bob", "lock"), "保持中")
        self.assertEqual(self.cell("bob", "command"), "PASS ****")

        # A learner's whole dialogue on a click, and its next lines as they come.
        driver.find_element(By.CSS_SELECTOR, '#learners tr[data-name="ann"]').click()
        dialogue = driver.find_element(By.ID, "dialogue")
        self.wait_for(lambda: "C: PASS ****" in dialogue.text)
        self.assertIn("C: USER ann", dialogue.text)
        ann.stat()
        self.wait_for(lambda: "C: STAT" in dialogue.text, seconds=1)

        # A failed login counts for the learner it named.
        wrong = poplib.POP3("127.0.0.1", room.pop3, timeout=PATIENCE)
        wrong.user("ann")
        with self.assertRaises(poplib.error_proto):
            wrong.pass_("not the password")
        self.wait_for(lambda: self.cell("ann", "failed") == "1")
        wrong.quit()
        ann.quit()
        self.wait_for(lambda: self.cell("ann", "connected") == "未接続")
        self.assertEqual(self.cell("ann", "lock"), "なし")

        # The page ends a learner's session.
        driver.find_element(
            By.CSS_SELECTOR, '#learners tr[data-name="bob"] button[data-action="end"]').click()
        self.wait_for(lambda: self.cell("bob", "connected") == "未接続")
        with self.assertRaises((poplib.error_proto, OSError, EOFError)):
            bob.stat()
        bob.close()
        self.collect()

    def test_3_delivered_message_reaches_one_learner(self):
        room, driver = self.room, self.driver
        Select(driver.find_element(By.ID, "deliver-to")).select_by_value("ann")
        subject = "今日の連絡"
        body = "みなさん、こんにちは。\n.ドットで始まる行\n.\n最後の行"
        driver.find_element(By.ID, "deliver-subject").send_keys(subject)
        driver.find_element(By.ID, "deliver-body").send_keys(body)
        driver.find_element(By.ID, "deliver-button").click()
        result = driver.find_element(By.ID, "deliver-result")
        self.wait_for(lambda: result.text == "ann に届けました。")

        ann = room.learner("ann")
        count, octets = ann.stat()
        # The lesson's mail first, the six samples, then the one from the page.
        self.assertEqual(count, 8)
        listed = int(ann.list(8).split()[2])
        _, lines, _ = ann.retr(8)
        message = b"\r\n".join(lines) + b"\r\n"
        # RETR gives the octets LIST counted, byte for byte, the dot lines unstuffed.
        self.assertEqual(len(message), listed)
        parsed = email.message_from_bytes(message, policy=email.policy.default)
        self.assertEqual(parsed["Subject"], subject)
        self.assertEqual(parsed["To"], "ann")
        self.assertEqual(message.split(b"\r\n\r\n", 1)[1],
                         body.replace("\n", "\r\n").encode() + b"\r\n")
        ann.quit()
        bob = room.learner("bob")
        self.assertEqual(bob.stat()[0], 7)
        bob.quit()

        # A sample for everyone, then a reset of one maildrop.
        Select(driver.find_element(By.ID, "deliver-to")).select_by_value("")
        Select(driver.find_element(By.ID, "deliver-sample")).select_by_value("01-hello.eml")
        driver.find_element(By.ID, "deliver-button").click()
        self.wait_for(lambda: result.text == "全員に届けました。")
        bob = room.learner("bob")
        self.assertEqual(bob.stat()[0], 8)
        self.assertEqual(bob.retr(8)[1], bob.retr(2)[1])
        bob.quit()
        driver.find_element(
            By.CSS_SELECTOR, '#learners tr[data-name="ann"] button[data-action="reset"]').click()
        self.wait_for(lambda: "リセット" in driver.find_element(By.ID, "dialogue").text)
        ann = room.learner("ann")
        self.assertEqual(ann.stat()[0], 7)
        ann.quit()
        self.collect()

    def test_4_credentials_never_reach_the_page(self):
        room = self.room
        # Logins that carry credentials in other forms: APOP's digest, SASL's base64.
        client = poplib.POP3("127.0.0.1", room.pop3, timeout=PATIENCE)
        client.apop("ann", PASSWORDS["ann"])
        client.quit()
        plain = base64.b64encode(b"\0bob\0" + PASSWORDS["bob"].encode()).decode()
        client = poplib.POP3("127.0.0.1", room.pop3, timeout=PATIENCE)
        self.assertTrue(client._shortcmd("AUTH PLAIN " + plain).startswith(b"+OK"))
        client.quit()
        self.driver.find_element(By.CSS_SELECTOR, '#learners tr[data-name="bob"]').click()
        dialogue = self.driver.find_element(By.ID, "dialogue")
        self.wait_for(lambda: "C: AUTH PLAIN ****" in dialogue.text)
        self.collect()
        received = "\n".join(self.received) + self.driver.page_source
        self.assertIn("AUTH PLAIN ****", received)
        self.assertIn("APOP ann ****", received)
        secrets = list(PASSWORDS.values()) + [plain]
        for password in PASSWORDS.values():
            secrets.append(base64.b64encode(password.encode()).decode())
        greeting_digests = [line for line in received.split("\n") if "APOP ann " in line]
        for line in greeting_digests:
            self.assertNotRegex(line, r"APOP ann [0-9a-f]{32}")
        for secret in secrets:
            self.assertNotIn(secret, received)

    def test_5_tasks_tick_and_the_last_brings_a_mail(self):
        room = self.room
        ticks = lambda: self.cell("bob", "tasks")
        self.assertEqual(ticks(), "□1□2□3")
        bob = room.learner("bob")
        subject = email.message_from_bytes(b"\r\n".join(bob.top(1, 0)[1]),
                                           policy=email.policy.default)["Subject"]
        self.assertEqual(subject, "今日の課題")
        bob.dele(2)
        bob.rset()
        self.wait_for(lambda: ticks() == "✔1□2□3", seconds=1)
        bob.dele(3)
        with self.assertRaises(poplib.error_proto):
            bob.retr(3)
        bob.uidl()
        bob.rset()
        self.wait_for(lambda: ticks() == "✔1✔2□3", seconds=1)
        bob.uidl(1)
        self.wait_for(lambda: ticks() == "✔1✔2✔3", seconds=1)
        count = bob.stat()[0]
        bob.quit()
        # 「課題完了」 waits for the next login: a maildrop stays as it was during a session.
        bob = room.learner("bob")
        self.assertEqual(bob.stat()[0], count + 1)
        done = email.message_from_bytes(b"\r\n".join(bob.retr(count + 1)[1]),
                                        policy=email.policy.default)
        self.assertEqual(done["Subject"], "課題完了")
        self.assertIn("bob さん", done.get_content())
        bob.quit()
        self.assertEqual(self.cell("ann", "tasks"), "□1□2□3")


if __name__ == "__main__":
    SERVER = sys.argv.pop(1)
    LESSON = sys.argv.pop(1)
    unittest.main(verbosity=2)
