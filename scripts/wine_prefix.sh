#!/usr/bin/env bash
# Makes a fresh, headless Wine prefix: scripts/wine_prefix.sh <dir>
# A prefix left by an earlier run is removed first, so every run starts from
# Wine's defaults.
set -euo pipefail
prefix=$(realpath -m "$1")
# A server still running for the old prefix would outlive its folder.
if [ -d "$prefix" ]; then
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  "$(dirname "$0")/wine_run.sh" --stop-display "$prefix"
fi
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine wineboot -i >/dev/null 2>&1
wineserver -w
