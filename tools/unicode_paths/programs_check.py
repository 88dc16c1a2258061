#!/usr/bin/env python3
"""The command-line programs on paths with letters outside ASCII.

programs_check.py --work DIR --cabinets DIR --plugin PLUGIN.clap --clap-host HOST --ir-library TOOL
                  [--linux-host HOST --linux-plugin PLUGIN.clap] [--user-profile DIR] -- [RUNNER...]

RUNNER (Wine and its prefix for the Windows build) runs each program. Every
row of the table names a program, its words (paths in a folder named with
letters outside ASCII and outside every ANSI code page) and what must come
of it: the exit status, text in its output and files it must leave.

With --linux-host, clap_host's render from and to such names must equal, to
within -100 dBFS per sample, the Linux build's render of the same input
under plain names, made now. When the Linux build is not there the run ends
with code 77 (skipped) after the other rows pass. With --user-profile (the
prefix's folder of the user, as Linux sees it), the IR library's default
root must lie in that user's application data.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "clap_host"))
from host_check import LIMIT_DBFS, read_float_wav, write_sine_wav  # noqa: E402

FOLDER = "Ünïcode Łódź 日本"


def run(command, expected_code, expected_text):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = (done.stdout + done.stderr).decode("utf-8", "replace")
    print(f"$ {' '.join(command)}\n{out}")
    if done.returncode != expected_code:
        sys.exit(f"exit status {done.returncode}, expected {expected_code}")
    if expected_text not in out:
        sys.exit(f"the output lacks {expected_text!r}")
    return out


def main():
    parser = argparse.ArgumentParser()
    for name in ("--work", "--cabinets", "--plugin", "--clap-host", "--ir-library"):
        parser.add_argument(name, required=True)
    parser.add_argument("--linux-host")
    parser.add_argument("--linux-plugin")
    parser.add_argument("--user-profile")
    parser.add_argument("runner", nargs="*")
    o = parser.parse_args()

    shutil.rmtree(o.work, ignore_errors=True)
    root = os.path.join(o.work, FOLDER)
    plugin_folder = os.path.join(root, "plugdir-Müller Łódź")
    os.makedirs(plugin_folder)
    plugin = os.path.join(plugin_folder, os.path.basename(o.plugin))
    shutil.copyfile(o.plugin, plugin)
    guitar = os.path.join(root, "gitarre-müller-ß 日本.wav")
    write_sine_wav(guitar, 440.0, 1.0)
    shutil.copyfile(os.path.join(o.cabinets, "factory-2.wav"), os.path.join(root, "kabinett Ø ß.wav"))
    rendered = os.path.join(root, "ausgabe Jürgen Ø 日本.wav")
    library = os.path.join(root, "IR-Bibliothek Łódź ß")
    if o.user_profile:
        # Under Wine the store root is a folder of the user's, on drive C:
        # (the store takes no root on the Z: drive, Wine's view of /).
        shutil.rmtree(os.path.join(o.user_profile, "IR-Bibliothek Łódź ß"), ignore_errors=True)
        library = "C:\\users\\" + os.path.basename(o.user_profile) + "\\IR-Bibliothek Łódź ß"
    state = os.path.join(root, "zustand ø 日本.bin")

    host = o.runner + [o.clap_host]
    tool = o.runner + [o.ir_library]
    # (what, command, exit status, text the output holds, file it leaves)
    rows = [
        ("render from and to such names", host + [plugin, "--input", guitar, "--drop", "-12", "--output", rendered],
         0, "output: ", rendered),
        ("a missing input is refused", host + [plugin, "--input", os.path.join(root, "fehlt ß.wav")], 1,
         "cannot read", None),
        ("a plug-in missing from such a folder is refused",
         host + [os.path.join(plugin_folder, "fehlt.clap"), "--demo"], 1, "OpenFailed", None),
        ("an IR imported", tool + ["--root", library, "import", os.path.join(root, "kabinett Ø ß.wav")], 0,
         "already present: no", None),
        ("the IR listed", tool + ["--root", library, "list"], 0, "generation: 1", None),
        ("the IR selected", tool + ["--root", library, "select", "1", "--state-out", state], 0, "version 1 state",
         state),
        ("an IR from a missing file is refused", tool + ["--root", library, "import", os.path.join(root, "fehlt Ø.wav")],
         1, "cannot read", None),
    ]
    for what, command, code, text, leaves in rows:
        print(f"== {what}")
        run(command, code, text)
        if leaves is not None and not os.path.isfile(leaves):
            sys.exit(f"{what}: {leaves} is not there")

    if o.user_profile:
        print("== the IR library's default root")
        run(tool + ["list"], 0, "generation: 0")
        default_root = os.path.join(o.user_profile, "AppData", "Roaming", "vantrel", "brisko-full", "ir-library")
        if not os.path.isdir(default_root):
            sys.exit(f"the default IR library is not in the user's application data: {default_root} is missing")

    if o.linux_host:
        if not (os.path.exists(o.linux_host) and os.path.exists(o.linux_plugin)):
            print("the Linux build is not there: the comparison with its render is skipped")
            return 77
        plain_in = os.path.join(o.work, "plain-in.wav")
        plain_out = os.path.join(o.work, "plain-out-linux.wav")
        shutil.copyfile(guitar, plain_in)
        run([o.linux_host, o.linux_plugin, "--input", plain_in, "--drop", "-12", "--output", plain_out], 0, "output: ")
        _, ours = read_float_wav(rendered)
        _, theirs = read_float_wav(plain_out)
        if len(ours) != len(theirs):
            sys.exit(f"the render's length differs: {len(ours)} samples, Linux {len(theirs)}")
        largest = max((abs(a - b) for a, b in zip(ours, theirs)), default=0.0)
        level = 20.0 * math.log10(largest) if largest > 0.0 else float("-inf")
        print(f"render against Linux: largest difference {largest:.3g} ({level:.1f} dBFS)")
        if level > LIMIT_DBFS:
            sys.exit(f"the render differs from Linux's by more than {LIMIT_DBFS} dBFS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
