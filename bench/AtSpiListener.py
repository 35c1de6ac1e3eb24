"""The bench's screen reader: a listener on the AT-SPI bus that subscribes to the events a
screen reader subscribes to, and for each one reads what the event is about (the role and
the name of its source), as a screen reader does before it decides what to say.

It reads the bus addresses from the environment (the session bus that the bench started, on
which the AT-SPI bus launcher runs), prints "listening" once it is subscribed, and then
takes requests on its standard input, one a line:
  press PID NAME  presses the push button NAME of the program PID through its action, and
                  prints "pressed MS", CLOCK_MONOTONIC in milliseconds just before;
  count           prints "events N", the events heard so far.
It ends when its standard input does.
"""

import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

import pyatspi  # noqa: E402

# What a screen reader listens to: text, caret and selection, names and descriptions, states,
# values, children, the active descendant of lists and tables, and windows.
EVENTS = [
    "object:text-changed:insert",
    "object:text-changed:delete",
    "object:text-caret-moved",
    "object:text-selection-changed",
    "object:text-attributes-changed",
    "object:children-changed:add",
    "object:children-changed:remove",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-value",
    "object:state-changed:active",
    "object:state-changed:busy",
    "object:state-changed:checked",
    "object:state-changed:expanded",
    "object:state-changed:focused",
    "object:state-changed:indeterminate",
    "object:state-changed:pressed",
    "object:state-changed:selected",
    "object:state-changed:sensitive",
    "object:state-changed:showing",
    "object:active-descendant-changed",
    "object:selection-changed",
    "object:value-changed",
    "object:column-reordered",
    "object:row-reordered",
    "window:activate",
    "window:deactivate",
    "window:create",
    "window:destroy",
    "focus:",
]

heard = 0
buttons = {}  # (pid, name): the button, found once


def on_event(event):
    global heard
    heard += 1
    try:
        source = event.source
        if source is not None:
            source.getRole()
            source.name
    except Exception:  # the object may be gone already
        pass


def button(pid, name):
    if (pid, name) not in buttons:
        desktop = pyatspi.Registry.getDesktop(0)
        app = next(a for a in desktop if a is not None and a.get_process_id() == pid)
        found = pyatspi.findDescendant(
            app, lambda b: b.getRole() == pyatspi.ROLE_PUSH_BUTTON and b.name == name)
        if found is None:
            raise LookupError("no button " + name)
        buttons[(pid, name)] = found
    return buttons[(pid, name)]


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def on_request(channel, condition):
    line = sys.stdin.readline()
    if not line:
        GLib.idle_add(pyatspi.Registry.stop)
        return False
    words = line.split()
    try:
        if words[:1] == ["press"]:
            target = button(int(words[1]), words[2])
            actions = target.queryAction()
            names = [actions.getName(i) for i in range(actions.nActions)]
            index = names.index("Press") if "Press" in names else 0
            pressed = time.clock_gettime(time.CLOCK_MONOTONIC) * 1000
            actions.doAction(index)
            answer("pressed %.3f" % pressed)
        elif words[:1] == ["count"]:
            answer("events %d" % heard)
        else:
            answer("unknown")
    except Exception as error:  # the bench reads the failure and says so
        answer("failed %s" % str(error).replace("\n", " "))
    return True


def main():
    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_request)
    answer("listening")
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    os.environ.setdefault("GTK_A11Y", "atspi")
    sys.exit(main())
