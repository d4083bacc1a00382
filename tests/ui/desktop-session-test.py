#!/usr/bin/python3
"""The desktop application in a real X session, seen the way a screen reader
and a tray see it.

Starts Xvfb, a private session bus (which activates the accessibility bus), a
minimal tray host (tray-host.py) and then `quillmere` itself, and checks:
the tray icon registers; the first-run window opens with its first-run sheet
(the only welcome), whose steps are walked through AT-SPI; every control in the window has an accessible name;
closing the window leaves the tray icon; the window opens from the tray menu
(over D-Bus, as a tray host opens it) and from the Super+Shift+T shortcut pressed
as real keys, Super+Shift+R without a model brings it up with the reason;
a meeting picked in the sidebar shows its detail, whose notes typed through
AT-SPI reach the file a second later and whose file, changed by another
program, is read again; SIGTERM ends the application cleanly.

    desktop-session-test.py QUILLMERE_BINARY [--meetings N]

With --meetings N the transcript folder first gets N meeting files, and the
test reports how long listing them took. Figures go to stdout.
"""

import argparse
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60.0


class Failure(Exception):
    pass


def wait_for(what, check, timeout=TIMEOUT, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


class Lines:
    """The lines a child process prints, readable with a timeout."""

    def __init__(self, stream, echo=None):
        self.queue = queue.Queue()
        self.all = []
        self.echo = echo

        def pump():
            for raw in stream:
                line = raw.decode(errors="replace").rstrip("\n")
                self.all.append(line)
                if self.echo:
                    self.echo.write(line + "\n")
                    self.echo.flush()
                self.queue.put(line)

        threading.Thread(target=pump, daemon=True).start()

    def expect(self, prefix, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Failure("no line starting with %r" % prefix)
            try:
                line = self.queue.get(timeout=remaining)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line

    def find(self, text):
        return next((line for line in self.all if text in line), None)


def write_meetings(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        day = 1 + i % 28
        hour = i % 24
        with open(os.path.join(folder, "Meeting %05d 2025-01-%02d %02d00.md" % (i, day, hour)), "w") as out:
            out.write("---\n"
                      "title: \"Meeting %05d\"\n"
                      "date: 2025-01-%02dT%02d:00:00Z\n"
                      "duration: \"30:00\"\n"
                      "attendees:\n"
                      "  - Anna Lee\n"
                      "tags: [meeting]\n"
                      "---\n\n# Meeting %05d\n\n## Transcript\n\n**You** (00:00): Hello.\n\n## Notes\n\n"
                      % (i, day, hour, i))


MEETING = """---
title: "Weekly sync"
date: 2025-01-15T14:30:00Z
duration: "42:07"
tags: [meeting]
---

## Transcript

**You** [00:05]
Let us start with the budget.

**Others** [00:12]
Sounds good.

## Notes

Ask about Q3

## AI Summary

The budget was agreed.
"""


def notes_of(path):
    with open(path) as f:
        text = f.read()
    section = text.split("## Notes\n", 1)[1]
    return section.split("\n## ", 1)[0].strip()


def write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--meetings", type=int, default=0)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="quillmere-session-")
    children = []
    try:
        return run(args, work, children)
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def run(args, work, children):
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS"):
        env.pop(name, None)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env.update(XDG_RUNTIME_DIR=runtime, QUILLMERE_HOME=os.path.join(work, "home"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", LC_ALL="C.UTF-8", LANG="C.UTF-8",
               QUILLMERE_MODEL_BASE_URL="http://127.0.0.1:9/models")
    # The run's private audio server, when there is one: the first-run sheet
    # goes on once it offers both sides.
    pulse = os.environ.get("QUILLMERE_TEST_PULSE_DIR")
    if pulse and os.path.exists(os.path.join(pulse, "native")):
        env["PULSE_SERVER"] = "unix:" + os.path.join(pulse, "native")

    # A display of our own, away from the low numbers a desktop may hold.
    for number in range(100 + os.getpid() % 300, 1000):
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stderr=subprocess.DEVNULL)
        children.append(xvfb)
        if wait_for("the X server", lambda: xvfb.poll() is not None or
                    os.path.exists("/tmp/.X11-unix/X%d" % number), 20) and xvfb.poll() is None:
            env["DISPLAY"] = ":%d" % number
            break
    else:
        raise Failure("no free X display")

    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           env=env)
    children.append(bus)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()

    tray = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "tray-host.py")], stdout=subprocess.PIPE, env=env)
    children.append(tray)
    tray_lines = Lines(tray.stdout)
    tray_lines.expect("ready", 20)

    transcripts = os.path.join(work, "home", "transcripts")
    if args.meetings:
        write_meetings(transcripts, args.meetings)
    os.makedirs(transcripts, exist_ok=True)
    meeting_file = os.path.join(transcripts, "Weekly sync — 2025-01-15 1430.md")
    write_atomically(meeting_file, MEETING)

    # This process reads the accessibility tree of that session.
    os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
    import dbus
    import pyatspi

    log_path = os.path.join(work, "quillmere.log")
    started = time.monotonic()
    app = subprocess.Popen([args.binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    children.append(app)
    app_lines = Lines(app.stdout, open(log_path, "w"))

    registered = tray_lines.expect("registered ", 30)
    tray_ms = (time.monotonic() - started) * 1000
    service = registered.split()[1]
    item_path = registered.split()[2]
    print("figure: start-up to tray icon registered: %.0f ms" % tray_ms)

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(i)
            if candidate is not None and candidate.name.lower() == "quillmere":
                return candidate
        return None

    def window():
        found = application()
        if found is None:
            return None
        for i in range(found.childCount):
            child = found.getChildAtIndex(i)
            if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == "Quillmere" and \
                    child.getState().contains(pyatspi.STATE_VISIBLE):
                return child
        return None

    def press(accessible):
        actions = accessible.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        for wanted in ("press", "click", "activate"):
            for index, name in enumerate(names):
                if name.lower() == wanted:
                    actions.doAction(index)
                    return
        raise Failure("%s has no press action (only %s)" % (accessible.name, names))


    def descendant(root, role, name):
        """The showing control of that role and name (hidden pages keep theirs)."""
        if root is None:
            return None
        return pyatspi.findDescendant(root, lambda a: a is not None and a.getRole() == role and a.name == name and
                                      a.getState().contains(pyatspi.STATE_SHOWING))

    def sheet():
        """The first-run sheet, a dialog of the application, while it shows."""
        found = application()
        if found is None:
            return None
        for i in range(found.childCount):
            child = found.getChildAtIndex(i)
            if child is not None and child.getRole() == pyatspi.ROLE_DIALOG and child.name == "Onboarding" and \
                    child.getState().contains(pyatspi.STATE_VISIBLE):
                return child
        return None

    def enabled_button(root, name):
        found = descendant(root, pyatspi.ROLE_PUSH_BUTTON, name)
        return found if found is not None and found.getState().contains(pyatspi.STATE_ENABLED) else None

    # First run: the window opens by itself with the first-run sheet over it,
    # and no second welcome inside the window.
    frame = wait_for("the first-run window", window, 30)
    wait_for("the first-run sheet", sheet, 30)
    if descendant(window(), pyatspi.ROLE_PUSH_BUTTON, "Get Started") is not None:
        raise Failure("the window shows a welcome page of its own behind the first-run sheet")
    # Welcome, permissions (enabled once the sound server offers both sides),
    # recording automatically, ready.
    for step, label in enumerate(("Get Started", "Continue", "Continue", "Get Started")):
        press(wait_for("%s (step %d)" % (label, step + 1), lambda label=label: enabled_button(sheet(), label)))
        time.sleep(0.3)  # the next step's button is the same one, renamed
    wait_for("the first-run sheet to close", lambda: sheet() is None)
    print("ok: first-run window opened; its sheet walked through AT-SPI")

    # Every control a user can reach has a name a screen reader can say.
    frame = window()
    unnamed = []
    interactive = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_ENTRY,
                   pyatspi.ROLE_TEXT, pyatspi.ROLE_LIST, pyatspi.ROLE_TOOL_BAR, pyatspi.ROLE_COMBO_BOX}
    for control in pyatspi.utils.findAllDescendants(frame, lambda a: a is not None and a.getRole() in interactive):
        if control.getState().contains(pyatspi.STATE_SHOWING) and not control.name.strip():
            unnamed.append("%s in %s" % (control.getRoleName(), control.parent.name if control.parent else "?"))
    if unnamed:
        raise Failure("controls without an accessible name: " + ", ".join(unnamed))
    for name in ("Automations", "Settings", "Search meetings", "Start Meeting"):
        found = pyatspi.findDescendant(frame, lambda a: a is not None and a.name == name and
                                       a.getState().contains(pyatspi.STATE_SHOWING))
        if found is None:
            raise Failure("no showing control named %s" % name)
    print("ok: every showing control has an accessible name")

    # A meeting picked in the sidebar: its detail, notes saved into its file,
    # and the file read again when another program changes it.
    row = wait_for("the meeting's row", lambda: pyatspi.findDescendant(
        window(), lambda a: a is not None and a.getRole() == pyatspi.ROLE_LIST_ITEM and
        a.name.startswith("Weekly sync")), 20)
    # A click on it, as a user picks it (the list offers no selection interface in Qt 6.4).
    extents = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2),
                    "click", "1"], env=env, check=True)
    for name in ("Resume Meeting", "Copy Transcript", "Save a Copy…", "Show in Files"):
        wait_for(name, lambda: descendant(window(), pyatspi.ROLE_PUSH_BUTTON, name), 10)
    notes = wait_for("the notes editor", lambda: descendant(window(), pyatspi.ROLE_TEXT, "Notes"), 10)
    wait_for("the file's notes in the editor", lambda: notes.queryText().getText(0, -1) == "Ask about Q3", 10)
    unnamed = [c.getRoleName() for c in pyatspi.utils.findAllDescendants(
        window(), lambda a: a is not None and a.getRole() in interactive and
        a.getState().contains(pyatspi.STATE_SHOWING) and not a.name.strip())]
    if unnamed:
        raise Failure("meeting detail controls without an accessible name: " + ", ".join(unnamed))
    notes.queryEditableText().insertText(len("Ask about Q3"), "\nSend the slides", len("\nSend the slides"))
    typed = time.monotonic()
    wait_for("the notes in the file", lambda: notes_of(meeting_file) == "Ask about Q3\nSend the slides", 10)
    print("ok: meeting detail shown; notes typed through AT-SPI reached the file after %.1f s"
          % (time.monotonic() - typed))
    with open(meeting_file) as f:
        text = f.read()
    write_atomically(meeting_file, text.replace("Ask about Q3\nSend the slides", "Edited in another editor"))
    wait_for("the changed file read again",
             lambda: notes.queryText().getText(0, -1) == "Edited in another editor", 10)
    time.sleep(1.5)
    if notes_of(meeting_file) != "Edited in another editor":
        raise Failure("the view wrote over the notes another program saved")
    print("ok: notes changed by another program were read again, not overwritten")

    if args.meetings:
        # The sidebar lists every meeting in the folder.
        listed = wait_for("the listing", lambda: app_lines.find("Storage: Listed "), 120)
        shown = wait_for("the rows", lambda: app_lines.find("Storage: Showed "), 120)
        print("figure: folder of %d meetings: %s (worker thread)" % (args.meetings, listed.split("Storage: ", 1)[-1]))
        print("figure: folder of %d meetings: %s (main loop: rows built)"
              % (args.meetings, shown.split("Storage: ", 1)[-1]))

    # Closing the window leaves the application in the tray.
    def close_window():
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"], env=env, check=True)
        wait_for("the window to close", lambda: window() is None, 20)

    def tray_items():
        watcher = dbus.SessionBus().get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return [str(x) for x in watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                            dbus_interface=dbus.PROPERTIES_IFACE)]

    wait_for("keyboard focus in the window", lambda: window() is not None and
             window().getState().contains(pyatspi.STATE_ACTIVE), 10)
    close_window()
    time.sleep(0.5)
    if app.poll() is not None or not tray_items():
        raise Failure("closing the window ended the application or removed the tray icon")
    print("ok: window closed with Ctrl+W; the tray icon stays")

    # Starting the application again (the launcher, autostart twice) shows
    # the running one's window rather than a second instance.
    second = subprocess.run([args.binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if second.returncode != 0 or "already running" not in second.stdout.decode(errors="replace"):
        raise Failure("a second start did not hand over to the running instance: exit %d, %s"
                      % (second.returncode, second.stdout.decode(errors="replace")[-2000:]))
    wait_for("the window from a second start", window, 20)
    if app.poll() is not None or len(tray_items()) != 1:
        raise Failure("a second start changed the running instance or its tray icon: %s" % tray_items())
    print("ok: a second start showed the running instance's window and ended")
    wait_for("keyboard focus in the window", lambda: window() is not None and
             window().getState().contains(pyatspi.STATE_ACTIVE), 10)
    close_window()

    # The tray menu, as a tray host shows it: the Settings item opens the window.
    session = dbus.SessionBus()
    item = session.get_object(service, item_path)
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = dbus.Interface(session.get_object(service, menu_path), "com.canonical.dbusmenu")
    menu.AboutToShow(0)
    _, layout = menu.GetLayout(0, -1, ["label", "enabled", "type"])
    entries = [(int(child[0]), str(child[1].get("label", "")), bool(child[1].get("enabled", True)),
                str(child[1].get("type", ""))) for child in layout[2]]
    labels = [label for _, label, _, kind in entries if kind != "separator"]
    print("ok: tray menu holds %s" % labels)
    settings_id = next((ident for ident, label, _, _ in entries if label.replace("_", "") == "Settings"), None)
    if settings_id is None:
        raise Failure("no Settings item in the tray menu: %s" % labels)
    menu.Event(settings_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
    frame = wait_for("the window from the tray menu", window, 20)
    wait_for("the settings page", lambda: descendant(window(), pyatspi.ROLE_PAGE_TAB, "General") is not None, 10)
    print("ok: tray menu Settings opened the window on the settings page")
    wait_for("keyboard focus in the window", lambda: window() is not None and
             window().getState().contains(pyatspi.STATE_ACTIVE), 10)
    close_window()

    # The global shortcut toggles the window from anywhere.
    wait_for("the shortcuts", lambda: app_lines.find("Shortcut toggleWindow bound") or
             app_lines.find("Shortcut toggleWindow:"), 30)
    if not app_lines.find("Shortcut toggleWindow bound"):
        raise Failure("the toggle-window shortcut could not be bound: %s" % app_lines.find("Shortcut toggleWindow"))
    # Real key presses from the X server with no window of ours focused, in
    # the order xdotool sends a chord: the modifiers come up before the letter.
    def press_keys(chord):
        subprocess.run(["xdotool", "key", chord], env=env, check=True)

    press_keys("super+shift+t")
    wait_for("the window from Super+Shift+T", window, 20)
    press_keys("super+shift+t")
    wait_for("Super+Shift+T to hide the window", lambda: window() is None, 20)
    if not tray_items():
        raise Failure("the tray icon went away")
    print("ok: Super+Shift+T opened and hid the window; the tray icon stays")

    # Super+Shift+R without a speech model (its download cannot reach its
    # server here): the refusal brings the window up and says why.
    press_keys("super+shift+r")
    wait_for("the window from Super+Shift+R", window, 20)
    wait_for("the reason in the window", lambda: pyatspi.findDescendant(
        window(), lambda a: a is not None and "model" in a.name.lower() and
        a.getState().contains(pyatspi.STATE_SHOWING)), 10)
    print("ok: Super+Shift+R without a model brought the window up with the reason")
    wait_for("keyboard focus in the window", lambda: window() is not None and
             window().getState().contains(pyatspi.STATE_ACTIVE), 10)
    close_window()

    with open("/proc/%d/status" % app.pid) as status:
        rss = next(line for line in status if line.startswith("VmRSS:"))
    print("figure: idle resident memory with the window closed: %s" % " ".join(rss.split()[1:]))

    app.send_signal(signal.SIGTERM)
    code = app.wait(30)
    if code != 0:
        time.sleep(0.5)  # let the reader thread take the last lines
        tail = "\n".join(app_lines.all[-80:])
        raise Failure("quillmere exited with %d after SIGTERM; its last lines:\n%s" % (code, tail))
    print("ok: SIGTERM ended the application with status 0")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
