"""The window as a screen reader meets it, over the real AT-SPI bus.

The real quillon window runs under an Xvfb of its own, with a private session D-Bus and the
AT-SPI bus launcher, and talks to the real demo server on loopback. Debian's pyatspi then
reads it as a screen reader would: the transcript's role, states and text after 画面をクリア
and after the demo server's greeting, its lines, every object of both windows (a role, and
a name, a label or a description), and the controls that Tab reaches. Then the program
runs again under a file size limit smaller than a mail, and retrieves it.

Usage: atspi_test.py QUILLON DEMO_SERVER. Everything started here is stopped here.
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

QUILLON, DEMO_SERVER = sys.argv[1], sys.argv[2]
PATIENCE = 30  # seconds; only an upper bound for a wait that should succeed
TRANSCRIPT = "通信の記録"
GREETING = "+OK Quillon demo POP3 server ready"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def wait_for(what, probe, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except Exception:  # the object may not be there yet, or may be going
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


class Children:
    """The processes this test starts, each in a session of its own (with what it starts in
    turn), stopped in reverse; what they print goes to a log each, shown when a check fails."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.started = []
        self.logs = []

    def start(self, args, **options):
        log = os.path.join(self.scratch, "%d-%s.log" % (len(self.logs), os.path.basename(args[0])))
        self.logs.append(log)
        with open(log, "wb") as out:
            options.setdefault("stdout", out)
            process = subprocess.Popen(args, start_new_session=True, stderr=out, **options)
        self.started.append(process)
        return process

    def show_logs(self):
        for log in self.logs:
            with open(log, errors="replace") as text:
                print("--- %s\n%s" % (os.path.basename(log), text.read()[-3000:]), flush=True)

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.started):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def read_line(fd, what):
    """The first line a child writes to a pipe: the display or the bus it chose."""
    data = b""
    deadline = time.monotonic() + PATIENCE
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("no " + what)
        chunk = os.read(fd, 256)
        if not chunk:
            raise AssertionError("no " + what)
        data += chunk
    os.close(fd)
    return data.decode().strip()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_desktop(children, scratch):
    """Xvfb, a session bus and the AT-SPI bus on it; gives the environment for clients."""
    reader, writer = os.pipe()
    # -noreset: an X server resets when its last client leaves (the AT-SPI launcher is one),
    # and a client that connects meanwhile is turned away (xorg/xserver issue 1102).
    children.start(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24",
                    "-nolisten", "tcp", "-noreset"], pass_fds=[writer])
    os.close(writer)
    display = ":" + read_line(reader, "display from Xvfb")

    reader, writer = os.pipe()
    children.start(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % writer,
                    "--address=unix:dir=" + scratch], pass_fds=[writer])
    os.close(writer)
    bus = read_line(reader, "address from dbus-daemon")

    runtime = os.path.join(scratch, "run")
    os.mkdir(runtime, 0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("AT_SPI_", "QT_"))}
    env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "share"), GTK_A11Y="atspi")
    children.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env)
    # Asked without starting it: the launcher is ready once it holds its name.
    wait_for("the AT-SPI bus", lambda: b"boolean true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
        env=env, capture_output=True, timeout=5).stdout)
    return env


def start_demo_server(children):
    port = free_port()
    server = children.start([DEMO_SERVER, "--listen", "127.0.0.1:%d" % port],
                            stdout=subprocess.PIPE)
    line = read_line(server.stdout.fileno(), "line from the demo server")
    if "listening" not in line:
        raise AssertionError("the demo server did not start: " + line)
    return port


def write_accounts(folder, port):
    os.makedirs(folder)
    text = "[デモ]\r\nserver=127.0.0.1:%d\r\nuser=demo\r\npassword=demo\r\n" % port
    with open(os.path.join(folder, "POP3.INI"), "wb") as ini:
        ini.write(text.encode("cp932"))


def descendants(root):
    for i in range(root.childCount):
        child = root.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from descendants(child)


def find(root, role, name=None):
    for accessible in descendants(root):
        if accessible.getRole() == role and (name is None or accessible.name == name):
            return accessible
    return None


def press(root, name):
    button = find(root, pyatspi.ROLE_PUSH_BUTTON, name)
    if not check(button is not None, "a button named " + name):
        raise AssertionError("no button " + name)
    actions = button.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    actions.doAction(names.index("Press") if "Press" in names else 0)


def what_says_what_it_is(accessible):
    if accessible.name.strip() or accessible.description.strip():
        return True
    return any(r.getRelationType() == pyatspi.RELATION_LABELLED_BY
               for r in accessible.getRelationSet())


def is_control(accessible):
    """No control: a separator, the corner grip of a status bar (which Qt shows with no
    role), and a bare box that only holds controls and takes no focus; screen readers pass
    over them."""
    role = accessible.getRole()
    parent = accessible.parent
    focusable = accessible.getState().contains(pyatspi.STATE_FOCUSABLE)
    if role == pyatspi.ROLE_SEPARATOR:
        return False
    if role == pyatspi.ROLE_UNKNOWN and not focusable and accessible.childCount == 0 and \
            parent is not None and parent.getRole() == pyatspi.ROLE_STATUS_BAR:
        return False
    return not (role == pyatspi.ROLE_FILLER and accessible.childCount > 0 and not focusable)


def check_window_reads(window, title):
    """Every control has a role that is not a bare filler, and says what it is; a list's
    entries are named by themselves and the list by its box."""
    seen = 0
    for accessible in descendants(window):
        seen += 1
        if not is_control(accessible):
            continue
        role = accessible.getRole()
        label = "%s: %s \"%s\"" % (title, accessible.getRoleName(), accessible.name)
        check(role not in (pyatspi.ROLE_FILLER, pyatspi.ROLE_UNKNOWN, pyatspi.ROLE_INVALID),
              label + " has a role")
        in_list_box = accessible.parent is not None and \
            accessible.parent.getRole() == pyatspi.ROLE_COMBO_BOX
        if not in_list_box:
            check(what_says_what_it_is(accessible), label + " says what it is")
    check(seen > 20, "%s shows its objects (%d)" % (title, seen))


def focused(root):
    for accessible in descendants(root):
        if accessible.getState().contains(pyatspi.STATE_FOCUSED):
            return accessible
    return None


def identity(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (accessible.getRoleName(), accessible.name, box.x, box.y)


def tab_round(window, title):
    """Tab from the focused control once round the window, by key presses as a user types
    them: every control that takes the focus says what it is. Gives their roles and names."""
    tab = 23  # the X key code of Tab
    first = identity(wait_for("a focused control in " + title, lambda: focused(window)))
    reached = [first]
    while len(reached) < 100:
        before = reached[-1]
        pyatspi.Registry.generateKeyboardEvent(tab, None, pyatspi.KEY_PRESSRELEASE)
        now = wait_for("the focus to move on from %s in %s" % (before[1], title), lambda: (
            lambda f: f if f is not None and identity(f) != before else None)(focused(window)))
        check(what_says_what_it_is(now), "%s: the %s that Tab reaches says what it is"
              % (title, now.getRoleName()))
        if identity(now) == first:
            break
        reached.append(identity(now))
    return [(role, name) for role, name, _, _ in reached]


def window_of(process):
    """The application on the AT-SPI bus and its main window, once they are there."""
    desktop = pyatspi.Registry.getDesktop(0)
    app = wait_for("the window on the AT-SPI bus", lambda: next(
        (a for a in desktop if a is not None and a.get_process_id() == process.pid), None))
    frame = wait_for("the main window", lambda: find(app, pyatspi.ROLE_FRAME)
                     if app.getChildAtIndex(0).getRole() != pyatspi.ROLE_FRAME
                     else app.getChildAtIndex(0))
    return app, frame


def retrieve_past_file_size_limit(children, env):
    """The real program under a file size limit smaller than the mail (RLIMIT_FSIZE, with
    SIGXFSZ as the system leaves it, which ends a program that does not ignore it): RETR
    tells in a box that the file could not be written, and the window goes on."""
    import resource
    limit = 600  # octets; sample 1 has 1037

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    quillon = children.start([QUILLON], env=env, preexec_fn=limited)
    app, frame = window_of(quillon)
    text = wait_for("the transcript", lambda: find(frame, pyatspi.ROLE_TEXT, TRANSCRIPT)) \
        .queryText()

    def step(button, reply):
        before = text.getText(0, -1).count(reply)
        press(frame, button)
        wait_for("the reply to " + button, lambda: text.getText(0, -1).count(reply) > before)

    step("開始", GREETING)
    step("USER", "+OK")
    step("PASS", "maildrop has 6 messages")
    step("STAT", "+OK 6 ")
    step("LIST", "6 119967")
    press(frame, "RETR")
    told = "ファイルの大きさの上限を超えました"
    label = wait_for("the box about the file", lambda: next(
        (a for w in app if w is not None for a in descendants(w)
         if a.getRole() == pyatspi.ROLE_LABEL and told in a.name), None))
    check(quillon.poll() is None, "the program lives on under the file size limit")
    check("tmp.txt" in label.name, "the box names the file: %r" % label.name)
    box = label
    while box.getRole() not in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
        box = box.parent
    press(box, "OK")
    step("NOOP", "+OK")
    check(quillon.poll() is None, "the window still answers after the box")
    quillon.terminate()
    quillon.wait(timeout=PATIENCE)


def main():
    scratch = tempfile.mkdtemp(prefix="quillon-atspi-")
    children = Children(scratch)
    try:
        env = start_desktop(children, scratch)
        os.environ.update(env)
        global pyatspi
        import pyatspi  # reads the bus addresses from the environment set just above

        port = start_demo_server(children)
        data = os.path.join(scratch, "data")
        write_accounts(data, port)
        window_env = dict(env, QUILLON_DIR=data, QT_QPA_PLATFORM="xcb",
                          QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        quillon = children.start([QUILLON], env=window_env)

        app, frame = window_of(quillon)
        check(frame.name == "Quillon ～Orvanta～", "the window is named by its title")

        transcript = wait_for("the transcript", lambda: find(frame, pyatspi.ROLE_TEXT, TRANSCRIPT))
        states = transcript.getState()
        check(states.contains(pyatspi.STATE_MULTI_LINE), "the transcript is multi-line")
        check(not states.contains(pyatspi.STATE_EDITABLE), "the transcript is not editable")
        check(states.contains(pyatspi.STATE_READ_ONLY), "the transcript is read-only")
        check(states.contains(pyatspi.STATE_FOCUSABLE), "the transcript takes the focus")
        text = transcript.queryText()
        check(text.getText(0, -1).startswith("\nOrvantaシリーズ第１弾"),
              "the transcript reads its title lines: %r" % text.getText(0, -1))

        press(frame, "画面をクリア")
        wait_for("the transcript to be cleared", lambda: text.characterCount == 0)
        check(text.getText(0, -1) == "", "the transcript reads empty after 画面をクリア")

        press(frame, "開始")
        whole = wait_for("the greeting", lambda: (lambda t: t if GREETING in t else None)(
            text.getText(0, -1)))
        check("\r" not in whole, "line ends read as one character each")
        at = whole.index(GREETING)
        line, start, end = text.getTextAtOffset(at + 3, pyatspi.TEXT_BOUNDARY_LINE_START)
        check(line.startswith(GREETING) and line.endswith("\n") and "\n" not in line[:-1]
              and start == at and end == at + len(line),
              "the greeting is one line: %r %d %d" % (line, start, end))

        check_window_reads(frame, "main window")
        # A button's tool tip is its description: what a sighted learner reads on hovering.
        user_button = find(frame, pyatspi.ROLE_PUSH_BUTTON, "USER")
        check("USER ユーザ名" in user_button.description
              and "RFC 1939 7章" in user_button.description,
              "the USER button describes its command: %r" % user_button.description)
        # Xvfb has no window manager to give the window the keyboard: a click does it.
        user = find(frame, pyatspi.ROLE_TEXT, "ユーザ名：")
        box = user.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2,
                                            "b1c")
        wait_for("the window to be active", lambda: frame.getState().contains(
            pyatspi.STATE_ACTIVE))
        reached = tab_round(frame, "main window")
        # After the greeting: the boxes, both lists, the transcript, the switches and the
        # buttons that can be pressed now.
        for control in [("text", "ユーザ名："), ("password text", "パスワード："),
                        ("text", "POP3サーバ："), ("text", TRANSCRIPT),
                        ("push button", "USER"), ("push button", "QUIT"),
                        ("push button", "パスワードの表示・非表示"), ("check box", "AUTO")]:
            check(control in reached, "Tab reaches %s %s: %s" % (control + (reached,)))
        check(sum(role == "combo box" for role, _ in reached) == 2, "Tab reaches both lists")

        # The account editor, opened and closed from the keyboard's point of view.
        press(frame, "編集・保存")
        editor = wait_for("the account editor", lambda: next(
            (w for w in app if w is not None and w.name == "アカウント登録フォーム"), None))
        check(editor.getRole() == pyatspi.ROLE_DIALOG, "the account editor is a dialog")
        check_window_reads(editor, "account editor")
        reached = tab_round(editor, "account editor")
        check(len(reached) == 8 * 4 + 3, "Tab reaches the 32 boxes and 3 buttons of the "
              "editor: %s" % reached)
        press(editor, "戻る")
        wait_for("the editor to close", lambda: all(
            w is None or w.name != "アカウント登録フォーム" for w in app))
        quillon.terminate()
        quillon.wait(timeout=PATIENCE)

        retrieve_past_file_size_limit(children, window_env)
    except Exception:
        children.stop_all()
        children.show_logs()
        raise
    finally:
        children.stop_all()
        if failures:
            children.show_logs()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
