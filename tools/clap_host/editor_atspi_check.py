"""A screen reader's view of the editor, through pyatspi.

Run inside a D-Bus session with an X display (editor_atspi_test.sh sets both
up): starts `clap_host PLUGIN --editor`, finds the editor's application on
the accessibility bus, prints its tree (roles, names, states, descriptions,
places on the screen, the register's value and range, the switches'
actions), checks the editor's frame and every widget through Component
(extents on the screen and in the host's window against the editor's design
geometry, with the host's window moved away from the screen's corner, hit
tests, layers, a focus grab), sets the register to -7 through Value and
presses the foot switch through Action, and checks that the host received
exactly one complete gesture for each, with plain values, and that the bus
told listeners about both changes.

usage: editor_atspi_check.py CLAP_HOST PLUGIN
"""

import math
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


# Where the host's window is moved on the screen (there is no window manager).
HOST_AT = (120, 80)

# The widgets' rectangles in the editor's design units (scale 1: pixels).
DESIGN_RECTS = [
    (58, 290, 610, 84),  # the pitch register
    (734, 84, 196, 292),  # the power column
    (736.5, 471.5, 158, 20),  # the high-contrast toggle
    (736.5, 496.5, 158, 20),  # the reduced-motion toggle
]


def pixel_extents(rect, dx=0, dy=0):
    """A design rectangle at scale 1 in whole pixels: corners rounded half up."""
    x, y, w, h = rect
    x0, y0 = math.floor(x + 0.5), math.floor(y + 0.5)
    x1, y1 = math.floor(x + w + 0.5), math.floor(y + h + 0.5)
    return (x0 + dx, y0 + dy, x1 - x0, y1 - y0)


def find_application(limit=30.0):
    stop = time.monotonic() + limit
    while time.monotonic() < stop:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != APP_NAME or app.childCount != 1:
                continue
            frame = app.getChildAtIndex(0)
            if frame is not None and frame.childCount == 4:
                return app
        time.sleep(0.1)
    return None


def extents(accessible, coord_type):
    box = accessible.queryComponent().getExtents(coord_type)
    return (box.x, box.y, box.width, box.height)


def states_of(accessible):
    return sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())


def print_tree(app):
    print(f"application {app.name!r} ({app.getRoleName()}), {app.childCount} child")
    frame = app.getChildAtIndex(0)
    print(f"  {frame.getRoleName()} {frame.name!r}: {', '.join(states_of(frame))}")
    print(f"      on the screen {extents(frame, pyatspi.DESKTOP_COORDS)}, in the host's window "
          f"{extents(frame, pyatspi.WINDOW_COORDS)}")
    for i in range(frame.childCount):
        child = frame.getChildAtIndex(i)
        print(f"  [{i}] {child.getRoleName()}: {child.name!r}")
        print(f"      description: {child.description!r}")
        print(f"      states: {', '.join(states_of(child))}")
        interfaces = pyatspi.utils.listInterfaces(child)
        print(f"      interfaces: {', '.join(interfaces)}")
        if "Component" in interfaces:
            print(f"      on the screen {extents(child, pyatspi.DESKTOP_COORDS)}")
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


def check_components(frame, widgets):
    """Extents, hit tests, layers and a focus grab, against the design geometry."""
    hx, hy = HOST_AT
    if frame.getRole() != pyatspi.ROLE_FRAME or frame.name != APP_NAME:
        fail(f"the editor's frame is a {frame.getRoleName()} named {frame.name!r}")
    for state in ("enabled", "showing", "visible"):
        if state not in states_of(frame):
            fail(f"the frame is not {state}")
    component = frame.queryComponent()
    if extents(frame, pyatspi.DESKTOP_COORDS) != (hx, hy, 960, 600):
        fail(f"the frame on the screen: {extents(frame, pyatspi.DESKTOP_COORDS)}")
    if extents(frame, pyatspi.WINDOW_COORDS) != (0, 0, 960, 600):
        fail(f"the frame in the host's window: {extents(frame, pyatspi.WINDOW_COORDS)}")
    if component.getLayer() != pyatspi.LAYER_WINDOW:
        fail(f"the frame's layer: {component.getLayer()}")
    if tuple(component.getSize()) != (960, 600):
        fail(f"the frame's size: {component.getSize()}")

    for widget, rect in zip(widgets, DESIGN_RECTS):
        if "Component" not in pyatspi.utils.listInterfaces(widget):
            fail(f"{widget.name!r} offers no Component")
        c = widget.queryComponent()
        on_screen, in_window = pixel_extents(rect, hx, hy), pixel_extents(rect)
        if extents(widget, pyatspi.DESKTOP_COORDS) != on_screen:
            fail(f"{widget.name!r} on the screen: {extents(widget, pyatspi.DESKTOP_COORDS)}, expected {on_screen}")
        if extents(widget, pyatspi.WINDOW_COORDS) != in_window:
            fail(f"{widget.name!r} in the window: {extents(widget, pyatspi.WINDOW_COORDS)}, expected {in_window}")
        if tuple(c.getPosition(pyatspi.DESKTOP_COORDS)) != on_screen[:2] or tuple(c.getSize()) != on_screen[2:]:
            fail(f"{widget.name!r}: position {c.getPosition(pyatspi.DESKTOP_COORDS)}, size {c.getSize()}")
        if c.getLayer() != pyatspi.LAYER_WIDGET:
            fail(f"{widget.name!r} layer {c.getLayer()}")
        x, y, w, h = on_screen
        inside, outside = (x + w // 2, y + h // 2), (x + w, y + h // 2)
        if not c.contains(*inside, pyatspi.DESKTOP_COORDS) or c.contains(*outside, pyatspi.DESKTOP_COORDS):
            fail(f"{widget.name!r}: contains {inside} or not {outside} is wrong")
        # Mouse review: the frame finds the widget under a point, by screen
        # and by window coordinates.
        found = component.getAccessibleAtPoint(*inside, pyatspi.DESKTOP_COORDS)
        if found is None or found.name != widget.name:
            fail(f"at {inside} on the screen: {found and found.name!r}, expected {widget.name!r}")
        wx, wy = inside[0] - hx, inside[1] - hy
        found = component.getAccessibleAtPoint(wx, wy, pyatspi.WINDOW_COORDS)
        if found is None or found.name != widget.name:
            fail(f"at {(wx, wy)} in the window: {found and found.name!r}, expected {widget.name!r}")
    # The title over the plate is no widget.
    if component.getAccessibleAtPoint(hx + 480, hy + 30, pyatspi.DESKTOP_COORDS) is not None:
        fail("a widget under the title")
    print("components: the frame and four widgets where the design puts them")


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    host = Host(sys.argv[1], sys.argv[2])
    try:
        if not host.wait_for("editor: open, 960x600"):
            fail(f"the editor did not open: {host.take()}")
        app = find_application()
        if app is None:
            fail("no application named Kelvane with a frame of four widgets on the accessibility bus")
        # The host's window away from the screen's corner, so that screen and
        # window coordinates differ.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^clap_host: ", "windowmove", "--sync",
                        str(HOST_AT[0]), str(HOST_AT[1])], check=True, stdout=subprocess.DEVNULL)
        frame = app.getChildAtIndex(0)
        if not wait_until(lambda: extents(frame, pyatspi.DESKTOP_COORDS)[:2] == HOST_AT):
            fail(f"the frame did not follow the host's window: {extents(frame, pyatspi.DESKTOP_COORDS)}")
        print_tree(app)
        widgets = [frame.getChildAtIndex(i) for i in range(4)]
        register, power, contrast, motion = widgets
        check_components(frame, widgets)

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

        if not contrast.queryComponent().grabFocus():
            fail("the high-contrast toggle refused the focus")
        if not wait_until(lambda: "focused" in states_of(contrast)):
            fail("the high-contrast toggle did not take the focus")
        if frame.queryComponent().grabFocus():
            fail("the frame took the focus: its window is the host's")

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
