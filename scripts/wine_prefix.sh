#!/usr/bin/env bash
# Makes a fresh, headless Wine prefix: scripts/wine_prefix.sh <dir>
# A prefix left by an earlier run is removed first, so every run starts from
# Wine's defaults.
set -euo pipefail
prefix=$(realpath -m "$1")
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine wineboot -i >/dev/null 2>&1
wineserver -w
