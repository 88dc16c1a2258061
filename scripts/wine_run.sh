#!/usr/bin/env bash
# Runs a Windows program under Wine: scripts/wine_run.sh [--display] <prefix> <program.exe> [args...]
# The CTest emulator of the Windows build. Quiet (no Wine debug channels), no
# Mono or Gecko prompts. Without --display there is no display: the program
# is a console program. With --display it runs on an X server of its own
# (Xvfb, stopped when the program ends), which Wine's Direct3D needs: it
# draws through OpenGL, here Mesa's llvmpipe.
set -euo pipefail
display=0
if [ "${1:-}" = --display ]; then
  display=1
  shift
fi
export WINEPREFIX=$(realpath -m "$1")
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ "$display" = 0 ]; then
  exec wine "$@"
fi

# Xvfb picks a free display itself and writes its number to the pipe.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r number < "$fifo"
export DISPLAY=:$number
status=0
wine "$@" || status=$?
exit "$status"
