"""A screen reader's view of the editor, through pyatspi.

Run inside a D-Bus session with an X display (editor_atspi_test.sh sets both
up): starts `clap_host PLUGIN --editor`, finds the editor's application on
the accessibility bus, prints its tree (roles, names, states, descriptions,
the register's value and range, the switches' actions), sets the register to
-7 through Value and presses the foot switch through Action, and checks that
the host received exactly one complete gesture for each, with plain values,
and that the bus told listeners about both changes.

usage: editor_atspi_check.py CLAP_HOST PLUGIN
"""

import queue
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

POWER_ID = 16
DROP_ID = 103
APP_NAME = "Kelvane"


class Host:
    """clap_host with its output lines collected as they arrive."""

    def __init__(self, clap_host, plugin):
        self.process = subprocess.Popen(
            [clap_host, plugin, "--editor", "--seconds", "100"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def take(self):
        while True:
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                return self.seen

    def wait_for(self, line, limit=20.0):
        stop = time.monotonic() + limit
        while time.monotonic() < stop:
            if line in self.take():
                return True
            time.sleep(0.02)
        return False

    def events_for(self, param_id):
        suffixes = (f" {param_id}",)
        out = []
        for line in self.take():
            words = line.split()
            if line.startswith("gesture ") and line.endswith(suffixes):
                out.append(line)
            elif len(words) == 3 and words[0] == "value" and words[1] == str(param_id):
                out.append(line)
        return out

    def quit(self):
        self.process.stdin.write("quit\n")
        self.process.stdin.flush()
        return self.process.wait(timeout=30)


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def find_application(limit=30.0):
    stop = time.monotonic() + limit
    while time.monotonic() < stop:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME and app.childCount == 4:
                return app
        time.sleep(0.1)
    return None


def states_of(accessible):
    return sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())


def print_tree(app):
    print(f"application {app.name!r} ({app.getRoleName()}), {app.childCount} children")
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        print(f"  [{i}] {child.getRoleName()}: {child.name!r}")
        print(f"      description: {child.description!r}")
        print(f"      states: {', '.join(states_of(child))}")
        interfaces = pyatspi.utils.listInterfaces(child)
        if "Value" in interfaces:
            v = child.queryValue()
            print(
                f"      value: {v.currentValue:g} (from {v.minimumValue:g} to {v.maximumValue:g}"
                f", step {v.minimumIncrement:g})"
            )
        if "Action" in interfaces:
            a = child.queryAction()
            names = [a.getName(k) for k in range(a.nActions)]
            print(f"      actions: {', '.join(names)}")
    sys.stdout.flush()


def wait_until(predicate, limit=10.0):
    stop = time.monotonic() + limit
    while time.monotonic() < stop:
        if predicate():
            return True
        time.sleep(0.02)
    return False


class Listener:
    """Events the bus delivers, gathered while the GLib context turns."""

    def __init__(self, kinds):
        self.events = []
        self.kinds = kinds
        for kind in kinds:
            pyatspi.Registry.registerEventListener(self.events.append, kind)

    def pump(self, seconds):
        context = GLib.MainContext.default()
        stop = time.monotonic() + seconds
        while time.monotonic() < stop:
            while context.iteration(False):
                pass
            time.sleep(0.01)

    def seen(self, kind, source_name_prefix):
        return [e for e in self.events if e.type == kind and (e.source.name or "").startswith(source_name_prefix)]


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    host = Host(sys.argv[1], sys.argv[2])
    try:
        if not host.wait_for("editor: open, 960x600"):
            fail(f"the editor did not open: {host.take()}")
        app = find_application()
        if app is None:
            fail("no application named Kelvane with four widgets on the accessibility bus")
        print_tree(app)
        register, power, contrast, motion = (app.getChildAtIndex(i) for i in range(4))

        expected = [
            (register, "slider", "Kelvane bypassed: 0 st (unison)"),
            (power, "toggle button", "Kelvane power bypassed"),
            (contrast, "toggle button", "High contrast"),
            (motion, "toggle button", "Reduced motion"),
        ]
        for accessible, role, name in expected:
            if accessible.getRoleName() != role or accessible.name != name:
                fail(f"{accessible.getRoleName()} {accessible.name!r}: expected {role} {name!r}")
            for state in ("enabled", "focusable", "sensitive", "showing", "visible"):
                if state not in states_of(accessible):
                    fail(f"{name} is not {state}")
        if register.queryValue().currentValue != 0.0:
            fail("the register does not start at 0")

        listener = Listener(["object:property-change:accessible-value", "object:state-changed:checked"])
        listener.pump(0.3)

        # A value outside the range is refused and reaches nobody.
        value = register.queryValue()
        try:
            value.currentValue = 3.0
        except GLib.Error:
            pass
        listener.pump(0.5)
        if host.events_for(DROP_ID):
            fail(f"a refused value reached the host: {host.events_for(DROP_ID)}")

        value.currentValue = -7.0
        if not wait_until(lambda: len(host.events_for(DROP_ID)) >= 3):
            fail(f"the register's gesture did not arrive: {host.take()}")
        if not wait_until(lambda: register.queryValue().currentValue == -7.0):
            fail("the register's value did not follow")
        print(f"register after Value set: {register.queryValue().currentValue:g}, {register.name!r}")

        if not power.queryAction().doAction(0):
            fail("the foot switch refused its action")
        if not wait_until(lambda: len(host.events_for(POWER_ID)) >= 3):
            fail(f"the foot switch's gesture did not arrive: {host.take()}")
        if not wait_until(lambda: "checked" in states_of(power)):
            fail("the foot switch is not checked after its action")
        print(f"foot switch after Action: {power.name!r}, {', '.join(states_of(power))}")

        listener.pump(1.0)
        value_events = listener.seen("object:property-change:accessible-value", "Kelvane on: ")
        value_events += listener.seen("object:property-change:accessible-value", "Kelvane bypassed: ")
        checked_events = listener.seen("object:state-changed:checked", "Kelvane power")
        print(f"events heard: {len(value_events)} accessible-value, {len(checked_events)} checked")
        if not value_events or not checked_events:
            fail("the bus did not tell listeners about the changes")
        if not any(e.detail1 == 1 for e in checked_events):
            fail("no checked event says the switch went down")

        status = host.quit()
        if status != 0:
            fail(f"clap_host ended with {status}")
    finally:
        if host.process.poll() is None:
            host.process.kill()

    drop = host.events_for(DROP_ID)
    power_events = host.events_for(POWER_ID)
    print("host received:", "; ".join(drop + power_events))
    if drop != [f"gesture begin {DROP_ID}", f"value {DROP_ID} -7", f"gesture end {DROP_ID}"]:
        fail(f"the register's edits: {drop}")
    if power_events != [f"gesture begin {POWER_ID}", f"value {POWER_ID} 1", f"gesture end {POWER_ID}"]:
        fail(f"the foot switch's edits: {power_events}")
    print("PASS")


if __name__ == "__main__":
    main()
