#!/usr/bin/env bash
# Runs a pyatspi check under a screen reader's conditions: a private X server
# (Xvfb) and a private D-Bus session, in which at-spi2-core's bus launcher and
# registry start on demand. Exits 77 (skipped) when a tool it needs is
# missing.
#   run_on_private_bus.sh CHECK.py ARGUMENTS...
set -euo pipefail
check=$1
shift

for tool in /usr/bin/Xvfb /usr/bin/dbus-run-session /usr/libexec/at-spi-bus-launcher \
            /usr/libexec/at-spi2-registryd /usr/bin/python3 /usr/bin/xdotool; do
  if [ ! -x "$tool" ]; then echo "skipped: $tool is not installed"; exit 77; fi
done
if ! /usr/bin/python3 -c "import pyatspi" 2>/dev/null; then echo "skipped: python3-pyatspi is not installed"; exit 77; fi

work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Settings the program under test may write stay in the check's own folder.
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LIBGL_ALWAYS_SOFTWARE=1

mkfifo "$work/display"
/usr/bin/Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 number <"$work/display"
export DISPLAY=:$number

# The session bus and the accessibility bus log their activations on stderr;
# only the check's own output matters.
/usr/bin/dbus-run-session -- /usr/bin/python3 "$check" "$@" 2> >(grep -v -e "^dbus-daemon\[" >&2)
