#!/usr/bin/env bash
# Runs a Windows program under Wine: scripts/wine_run.sh <prefix> <program.exe> [args...]
# The CTest emulator of the Windows build. Quiet (no Wine debug channels), no
# Mono or Gecko prompts, no display: the tests are console programs.
set -euo pipefail
export WINEPREFIX=$(realpath -m "$1")
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
