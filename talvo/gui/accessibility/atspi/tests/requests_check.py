"""Requests to disabled widgets over a real accessibility bus, through pyatspi.

Run inside a D-Bus session with an X display (run_on_private_bus.sh sets
both up): starts the probe editor, whose slider and switch are there once
enabled and once disabled, and asks each through Value, Action and
Component.GrabFocus as a screen reader would. The enabled ones must take
every request, the disabled ones none, by the same rule UI Automation
follows on Windows.

usage: requests_check.py PROBE_EDITOR
"""

import queue
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def find_frame(limit=30.0):
    stop = time.monotonic() + limit
    while time.monotonic() < stop:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != "Probe" or app.childCount != 1:
                continue
            frame = app.getChildAtIndex(0)
            if frame is not None and frame.childCount == 4:
                return frame
        time.sleep(0.1)
    return None


def main():
    if len(sys.argv) != 2:
        fail(__doc__)
    probe = subprocess.Popen([sys.argv[1], "60"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.strip()) for line in probe.stdout], daemon=True).start()
    seen = []

    def wait_for(line, limit=10.0):
        stop = time.monotonic() + limit
        while time.monotonic() < stop:
            try:
                seen.append(lines.get(timeout=0.05))
            except queue.Empty:
                pass
            if line in seen:
                return True
        return False

    try:
        if not wait_for("probe: open", 20.0):
            fail(f"the probe did not open: {seen}")
        frame = find_frame()
        if frame is None:
            fail("no application named Probe with a frame of four widgets")
        widgets = {frame.getChildAtIndex(i).name: frame.getChildAtIndex(i) for i in range(4)}
        for name in ("Locked level", "Locked switch"):
            if "enabled" in [pyatspi.stateToString(s) for s in widgets[name].getState().getStates()]:
                fail(f"{name} is enabled")

        # The disabled ones first: whatever they let through would arrive
        # before the enabled ones' requests.
        widgets["Locked level"].queryValue().currentValue = 7.0
        if widgets["Locked switch"].queryAction().doAction(0):
            fail("the disabled switch says its action was done")
        for name in ("Locked level", "Locked switch"):
            if widgets[name].queryComponent().grabFocus():
                fail(f"{name} took the focus")

        widgets["Level"].queryValue().currentValue = 7.0
        if not widgets["Switch"].queryAction().doAction(0):
            fail("the enabled switch refused its action")
        if not widgets["Switch"].queryComponent().grabFocus():
            fail("the enabled switch refused the focus")
        for line in ("set Level 7", "click Switch", "focus Switch"):
            if not wait_for(line):
                fail(f"{line!r} did not arrive: {seen}")
        time.sleep(0.3)
        wait_for("nothing more", 0.3)
        print("the probe heard:", "; ".join(seen))
        locked = [line for line in seen if "Locked" in line]
        if locked:
            fail(f"requests reached disabled widgets: {locked}")
        probe.stdin.write("quit\n")
        probe.stdin.flush()
        if probe.wait(timeout=30) != 0:
            fail("the probe failed")
    finally:
        if probe.poll() is None:
            probe.kill()
    print("PASS")


if __name__ == "__main__":
    main()
