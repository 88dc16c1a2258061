#!/usr/bin/env bash
# Makes a fresh, headless Wine prefix: scripts/wine_prefix.sh <dir> [user]
# A prefix left by an earlier run is removed first, so every run starts from
# Wine's defaults. With a user name, the prefix's user is that one (Wine
# takes the name from $USER when it makes the profile, and its wineserver
# from the environment of the first program it runs, so every program of the
# prefix must run with the same $USER).
set -euo pipefail
prefix=$(realpath -m "$1")
# A server still running for the old prefix would outlive its folder.
if [ -d "$prefix" ]; then
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  "$(dirname "$0")/wine_run.sh" --stop-display "$prefix"
fi
rm -rf "$prefix"
mkdir -p "$prefix"
if [ $# -ge 2 ]; then export USER=$2; fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine wineboot -i >/dev/null 2>&1
wineserver -w
