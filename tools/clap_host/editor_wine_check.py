#!/usr/bin/env python3
"""clap_host --editor under Wine, against the Linux host in the same run.

editor_wine_check.py --work DIR --wine-run scripts/wine_run.sh --wine-prefix PREFIX
                     --windows-host clap_host.exe --windows-plugin Kelvane.clap
                     --linux-host clap_host --linux-plugin Kelvane.clap
                     --capture screen_capture --compare png_compare

The Linux host runs on an X server of its own (Xvfb), the Windows host on
the Wine prefix's (wine_run.sh, which every Wine program of the run shares;
the test runs alone, so no other window is there). Each opens the editor in
its window. xdotool clicks the register's step 7 (a drop of -7) and then the
foot switch. Each click must reach the host as exactly one edit gesture of
its parameter with plain values: the drop's value -7, the power's value the
opposite of its default. What each editor window shows is then captured and
the Windows picture compared with the Linux one (png_compare: mean
difference per channel at most 2 of 255, no 8x8 block off by more than 24);
the figures are printed. Ends with 77 (skipped) when the Linux build is
missing.
"""
import argparse
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

DROP_ID = 103
POWER_ID = 16
POWER_DEFAULT = 0.0
WIDTH, HEIGHT = 960, 600
# Design points of the two controls (the editor at its design size).
STEP_7 = (409, 332)
FOOT_SWITCH = (832, 262)


class XServer:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            sys.exit("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Host:
    """One clap_host --editor; its standard output read line by line."""

    def __init__(self, command, environment):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.replace("\r", "").rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, wanted, seconds):
        """The first line that starts with `wanted`, reading at most `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if line.startswith(wanted):
                return line
        return None

    def fail(self, message):
        self.process.kill()
        error = self.process.stderr.read() if self.process.stderr else ""
        sys.exit(f"{message}\nhost printed:\n" + "\n".join(self.seen) + f"\nstandard error:\n{error}")

    def quit(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            pass
        while self.wait_for("editor: closed", 30) is None and self.process.poll() is None:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the host did not close")


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True)


def gestures(lines):
    """The edit gestures in the host's printout: (id, [values inside])."""
    found, open_ones = [], {}
    for line in lines:
        words = line.split()
        if words[:2] == ["gesture", "begin"]:
            open_ones[int(words[2])] = []
        elif words[:1] == ["value"] and int(words[1]) in open_ones:
            open_ones[int(words[1])].append(float(words[2]))
        elif words[:2] == ["gesture", "end"]:
            found.append((int(words[2]), open_ones.pop(int(words[2]), None)))
    return found


class SharedServer:
    """The Wine prefix's X server, which outlives this check."""

    def __init__(self, wine_run, prefix):
        self.display = subprocess.run([wine_run, "--print-display", prefix], stdout=subprocess.PIPE, text=True,
                                      check=True).stdout.strip()

    def stop(self):
        pass


def run_side(name, command, environment, server, capture, out):
    environment = dict(environment, DISPLAY=server.display)
    host = Host(command, environment)
    try:
        if host.wait_for("editor: open", 120) is None:
            host.fail(f"{name}: the editor did not open")
        x, y = 0, 0
        if name == "windows":
            where = host.wait_for("editor: client at", 10)
            if where is None:
                host.fail("windows: the host did not say where its editor is")
            x, y = (int(word) for word in where.split()[-2:])
        time.sleep(4.0)  # the first frames install the fonts
        for (px, py), param in ((STEP_7, DROP_ID), (FOOT_SWITCH, POWER_ID)):
            xdotool(server.display, "mousemove", "--sync", str(x + px), str(y + py), "click", "1")
            if host.wait_for(f"gesture end {param}", 30) is None:
                host.fail(f"{name}: no gesture of parameter {param} after the click")
        time.sleep(2.0)  # the last frames settle
        shot = subprocess.run([capture, out, str(WIDTH), str(HEIGHT)],
                              env=dict(os.environ, DISPLAY=server.display), stderr=subprocess.PIPE, text=True)
        if shot.returncode != 0:
            host.fail(f"{name}: capture failed: {shot.stderr}")
        host.quit()
    finally:
        if host.process.poll() is None:
            host.process.kill()
        server.stop()
    return host.seen


def check_gestures(name, lines):
    found = gestures(lines)
    expected = [(DROP_ID, [-7.0]), (POWER_ID, [1.0 - POWER_DEFAULT])]
    print(f"{name}: gestures {found}")
    if found != expected:
        sys.exit(f"{name}: the host saw {found}, expected one gesture each: {expected}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--work", "--wine-run", "--wine-prefix", "--windows-host", "--windows-plugin", "--linux-host",
                   "--linux-plugin", "--capture", "--compare"):
        parser.add_argument(option, required=True)
    o = parser.parse_args()
    missing = [p for p in (o.linux_host, o.linux_plugin, o.capture, o.compare) if not os.path.exists(p)]
    if missing:
        print(f"the Linux build is missing {missing}: skipped")
        return 77
    os.makedirs(o.work, exist_ok=True)
    linux_png = os.path.join(o.work, "linux.png")
    windows_png = os.path.join(o.work, "windows.png")

    # Neither the user's settings nor the desktop's change the picture.
    settings = tempfile.mkdtemp(prefix="editor_wine_check_")
    linux_environment = {k: v for k, v in os.environ.items() if k not in ("LOCALAPPDATA", "APPDATA")}
    linux_environment.update(XDG_CONFIG_HOME=settings, GSETTINGS_BACKEND="memory", LIBGL_ALWAYS_SOFTWARE="1")

    seconds = "600"
    linux = run_side("linux", [o.linux_host, o.linux_plugin, "--editor", "--seconds", seconds], linux_environment,
                     XServer(), o.capture, linux_png)
    check_gestures("linux", linux)
    windows = run_side("windows", [o.wine_run, "--display", o.wine_prefix, o.windows_host, o.windows_plugin,
                                   "--editor", "--seconds", seconds],
                       os.environ, SharedServer(o.wine_run, o.wine_prefix), o.capture, windows_png)
    check_gestures("windows", windows)

    compared = subprocess.run([o.compare, linux_png, windows_png], stdout=subprocess.PIPE, text=True)
    print(f"window screenshot {windows_png} against {linux_png}: {compared.stdout.strip()}")
    return 0 if compared.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
