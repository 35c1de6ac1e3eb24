#!/usr/bin/env python3
"""The README's picture of the teacher's page: a classroom of five on the demo server with a
lesson, a few of them at work (one over TLS, one who mistyped the password), one learner's
dialogue open, taken by Debian's chromium headless.

Usage: teacher-screenshot.py SERVER LESSON OUT.png
"""

import os
import poplib
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from teacher_page import DemoClassroom, browser  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

LEARNERS = {"tanaka": "himitsu", "suzuki": "hana 2024", "sato": "sakura", "takahashi": "umi",
            "watanabe": "yama"}


def main():
    server, lesson, out = sys.argv[1:4]
    room = DemoClassroom(server, LEARNERS, ["--smtp-listen", "none", "--lesson", lesson])
    profile = tempfile.TemporaryDirectory()
    driver = browser(profile.name, 1280, 1060)
    try:
        driver.get(room.url)
        wait = WebDriverWait(driver, 10, poll_frequency=0.05)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#learners tbody tr")) == 5)
        tanaka = room.learner("tanaka")
        tanaka.stat()
        tanaka.list()
        tanaka.dele(2)
        tanaka.rset()
        suzuki = room.learner("suzuki", tls=True)
        suzuki.uidl()
        wrong = poplib.POP3("127.0.0.1", room.pop3)
        wrong.user("sato")
        try:
            wrong.pass_("sakra")
        except poplib.error_proto:
            pass
        wrong.quit()
        sato = room.learner("sato")
        sato.dele(3)
        takahashi = room.learner("takahashi")
        takahashi.quit()
        driver.find_element(By.CSS_SELECTOR, '#learners tr[data-name="tanaka"]').click()
        wait.until(lambda d: "C: RSET" in d.find_element(By.ID, "dialogue").text)
        driver.find_element(By.ID, "deliver-subject").send_keys("明日の授業について")
        driver.find_element(By.ID, "deliver-body").send_keys("明日は APOP と STLS を練習します。")
        time.sleep(0.3)
        driver.save_screenshot(out)
        for client in (tanaka, suzuki, sato):
            client.quit()
    finally:
        driver.quit()
        profile.cleanup()
        room.stop()


if __name__ == "__main__":
    main()
