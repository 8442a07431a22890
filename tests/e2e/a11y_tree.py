#!/usr/bin/python3
"""What a screen reader reads of kvshell's windows, through the accessibility bus.

  a11y_tree.py PID check ROLE:NAME...   waits until every listed node is in the tree, then checks
                                        that every window has a title, no node is announced by a
                                        toolkit class name and no image goes unnamed; prints the tree
  a11y_tree.py PID press ROLE:NAME      presses that control (its first action)
  a11y_tree.py PID absent ROLE:NAME     waits until that node has left the tree
Waits at most 60 s of real time; exits 1 with the tree on failure.
"""
import re
import sys
import time

import pyatspi

TOOLKIT_CLASS = re.compile(r"^(Gtk|Adw|WebKit|Gsk|Gdk)[A-Z]\w*$")


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def nodes(root, depth=0):
    yield root, depth
    for i in range(root.childCount):
        child = root.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def key(node):
    return f"{node.getRoleName()}:{node.name}"


def tree_text(app):
    return "\n".join("  " * d + key(n) for n, d in nodes(app)) if app else "(kvshell is not on the bus)"


def wait(pid, done):
    app = None
    for _ in range(600):
        try:
            app = application(pid)
            if app is not None and done(app):
                return app
        except Exception:
            pass  # a node left while being read: read again
        time.sleep(0.1)
    return fail("timed out", app)


def fail(reason, app):
    print(f"FAIL: {reason}\n--- tree ---\n{tree_text(app)}", file=sys.stderr)
    sys.exit(1)


def find(app, wanted):
    return next((n for n, _ in nodes(app) if key(n) == wanted), None)


def check(pid, wanted):
    app = wait(pid, lambda a: all(find(a, w) is not None for w in wanted))
    problems = []
    for node, _ in nodes(app):
        role, name = node.getRoleName(), node.name
        if role in ("frame", "dialog", "alert") and not name:
            problems.append(f"a window without a title ({role})")
        if TOOLKIT_CLASS.match(name or ""):
            problems.append(f"{role} announced by its toolkit class: {name}")
        if role in ("image", "icon") and not name:
            problems.append("an image without a name")
    if problems:
        fail("; ".join(problems), app)
    print(tree_text(app))


def main():
    pid, command, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    if command == "check":
        check(pid, args)
    elif command == "press":
        app = wait(pid, lambda a: find(a, args[0]) is not None)
        find(app, args[0]).queryAction().doAction(0)
    elif command == "absent":
        wait(pid, lambda a: find(a, args[0]) is None)
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
