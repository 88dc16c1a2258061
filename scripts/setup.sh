#!/usr/bin/env bash
# Installs, only where missing, every Debian package the project needs to build
# and test. Safe to run again and again. Each scripts/packages/*.txt lists the
# packages of one part of the project, one a line (# starts a comment).
#   scripts/setup.sh            the Linux build (every list but windows.txt)
#   scripts/setup.sh --windows  also the Windows cross build: windows.txt, and
#                               the Debian sources it compiles (KissFFT)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    *) echo "usage: scripts/setup.sh [--windows]" >&2; exit 2 ;;
  esac
done

lists=()
for list in "$here"/packages/*.txt; do
  if [ "$windows" = 0 ] && [ "$(basename "$list")" = windows.txt ]; then continue; fi
  lists+=("$list")
done
mapfile -t PACKAGES < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$windows" = 1 ]; then
  "$here"/debian_source.sh libkissfft-dev >/dev/null
fi
