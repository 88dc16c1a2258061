#!/usr/bin/env bash
# Runs a Windows program under Wine: scripts/wine_run.sh [--display] <prefix> <program.exe> [args...]
#                                    scripts/wine_run.sh --print-display|--stop-display <prefix>
# The CTest emulator of the Windows build. Quiet (no Wine debug channels), no
# Mono or Gecko prompts. Without --display there is no display: the program
# is a console program. With --display it runs on the prefix's X server
# (Xvfb), which Wine's Direct3D needs: it draws through OpenGL, here Mesa's
# llvmpipe.
#
# A prefix has one X server, started by the first program that needs it and
# shared by every later one until --stop-display ends it. Wine's desktop
# process belongs to the prefix's one wineserver and stays on the X server
# of the program that started it: with a server per program, it died with
# the first program's server, and every program drawing in the meantime
# found no display adapter or could not make a window. --print-display
# prints the server's display name (starting it where needed), for tools
# that work on the program's windows from outside.
set -euo pipefail
mode=console
case "${1:-}" in
  --display) mode=display; shift ;;
  --print-display) mode=print; shift ;;
  --stop-display) mode=stop; shift ;;
esac
export WINEPREFIX=$(realpath -m "$1")
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
state=$WINEPREFIX/.x-server

# Now and then Wine fails to start a program at all (it ends at once, printing
# nothing). A test run survives that, as CTest runs a failed test again, but
# not when it happens while CTest lists a program's tests: the whole run stops.
# Listing has no side effects, so a listing that fails that way is tried again.
run_wine() {
  local listing=0
  for arg in "$@"; do [ "$arg" = --gtest_list_tests ] && listing=1; done
  if [ "$listing" = 0 ]; then
    exec wine "$@"
  fi
  local out status
  for attempt in 1 2 3; do
    status=0
    out=$(wine "$@") || status=$?
    if [ "$status" = 0 ] || [ -n "$out" ]; then
      printf '%s\n' "$out"
      return "$status"
    fi
    echo "wine_run.sh: listing the tests of $1 failed (exit $status, no output), attempt $attempt" >&2
  done
  return "$status"
}

if [ "$mode" = console ]; then
  run_wine "$@"
  exit $?
fi

mkdir -p "$WINEPREFIX"
exec 9>"$state.lock"
flock 9
number=
server=
if [ -f "$state" ]; then read -r number server < "$state" || true; fi
alive=0
if [ -n "$server" ] && kill -0 "$server" 2>/dev/null && [ -S "/tmp/.X11-unix/X$number" ]; then alive=1; fi

if [ "$mode" = stop ]; then
  if [ "$alive" = 1 ]; then
    kill "$server" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$state"
  exit 0
fi

if [ "$alive" = 0 ]; then
  # Xvfb picks a free display itself and writes its number to the pipe. It
  # runs in a session of its own, away from the caller's output and lock.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 9>&- &
  server=$!
  if ! read -r number < "$fifo"; then
    rm -f "$fifo"
    echo "wine_run.sh: Xvfb did not start" >&2
    exit 1
  fi
  rm -f "$fifo"
  echo "$number $server" > "$state"
fi
exec 9>&-
if [ "$mode" = print ]; then
  echo ":$number"
  exit 0
fi
export DISPLAY=:$number
run_wine "$@"
