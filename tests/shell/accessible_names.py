"""What a screen reader is told of the Qt window, read through AT-SPI.

Starts the real window (accessible-window), which prints the name and role
the layout table gives each control, walks the window's accessible tree
through AT-SPI and compares each control's name and role with that list:
the controls of a panel or group are its accessible children, in the
table's order. Then it sets the message bar's text until the bar tells its
new name, and sees the window end cleanly. Runs inside a session bus
(atspi_check.sh); exits 77 when the AT-SPI bus cannot start.
    accessible_names.py ACCESSIBLE_WINDOW
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

# The table's roles as Qt's bridge tells them; a panel and a group box are
# both a "panel" to AT-SPI.
ATSPI_ROLE = {
    "window": "frame",
    "pane": "panel",
    "label": "label",
    "image": "image",
    "push button": "push button",
    "radio button": "radio button",
    "combo box": "combo box",
    "grouping": "panel",
    "text": "text",
    "status bar": "status bar",
}


def skip(reason):
    print(f"accessible_names: {reason}, skipped")
    sys.exit(77)


def said_name(node):
    """The name a screen reader says. On Linux Qt names a list by the text
    it shows and tells what it is called by a labelled-by relation, which
    is what Orca reads first."""
    if node.getRoleName() == "combo box":
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                return relation.getTarget(0).name
    return node.name


def the_application(pid):
    # The bridge registers the application once its event loop runs.
    for _ in range(200):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.05)
    return None


def compare(table, children, name, node, problems):
    """The control `name` against its accessible `node`, then what it holds."""
    _, expected_name, role = table[name]
    if said_name(node) != expected_name or node.getRoleName() != ATSPI_ROLE[role]:
        problems.append(f"{name}: told {said_name(node)!r} ({node.getRoleName()}), "
                        f"the table says {expected_name!r} ({ATSPI_ROLE[role]})")
    held = children.get(name, [])
    if not held:
        return
    nodes = list(node)
    if len(nodes) != len(held):
        problems.append(f"{name}: holds {[n.name for n in nodes]}, the table {held}")
        return
    for child, child_node in zip(held, nodes):
        compare(table, children, child, child_node, problems)


def status_told(window, texts):
    """Sets the bar's texts in the window, one after another until the bar
    has told a name: the window hears of a new listener from the registry in
    its own time and tells no one before. Returns (the texts the bar showed,
    the names it told)."""
    told, shown = [], []
    event = "object:property-change:accessible-name"

    def on_name(change):
        if change.source.getRoleName() == "status bar":
            told.append(change.source.name)
            pyatspi.Registry.stop()

    def give_up(attempt):  # a bar that never tells fails, not hangs
        attempt["over"] = True
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_name, event)
    for text in texts:
        window.stdin.write(f"status {text}\n")
        window.stdin.flush()
        shown.append(window.stdout.readline().rstrip("\n").removeprefix("shown "))
        attempt = {"over": False}
        timer = GLib.timeout_add_seconds(3, give_up, attempt)
        pyatspi.Registry.start()
        if not attempt["over"]:
            GLib.source_remove(timer)
        if told:
            break
    pyatspi.Registry.deregisterEventListener(on_name, event)
    return shown, told


def main():
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as e:  # no org.a11y.Bus on the session bus
        skip(f"the AT-SPI bus did not start ({e})")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    window = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True, env=env)
    try:
        table, children, order = {}, {}, []
        for line in window.stdout:
            if line.strip() == "ready":
                break
            name, parent, spoken, role = line.rstrip("\n").split("\t")
            table[name] = (parent, spoken, role)
            order.append(name)
            if parent:
                children.setdefault(parent, []).append(name)
        if not order:
            print("accessible_names: the window gave no list")
            return 1
        app = the_application(window.pid)
        if app is None:
            print("accessible_names: the window never reached the AT-SPI registry")
            return 1
        top = order[0]
        frames = [n for n in app if n is not None and n.name == table[top][1]]
        if len(frames) != 1:
            print(f"accessible_names: windows {[n.name for n in app]}, none named {table[top][1]!r}")
            return 1
        problems = []
        compare(table, children, top, frames[0], problems)

        shown, told = status_told(window, [f"Get Version {n}" for n in range(1, 11)])
        if not told or any(name not in shown for name in told):
            problems.append(f"the message bar showed {shown!r}, told {told!r}")
        else:
            print(f"accessible_names: the message bar told {told[0]!r} of {shown!r}")

        window.stdin.write("quit\n")
        window.stdin.flush()
        if window.wait() != 0:
            problems.append(f"the window ended with {window.returncode}")

        for problem in problems:
            print("accessible_names:", problem)
        print(f"accessible_names: {len(order)} controls, {len(problems)} told otherwise than the table says")
        return 1 if problems else 0
    finally:
        if window.poll() is None:
            window.stdin.write("quit\n")
            window.stdin.flush()
            window.wait()


if __name__ == "__main__":
    sys.exit(main())
