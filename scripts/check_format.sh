#!/usr/bin/env bash
# Checks that every C++ source of the tree is formatted as .clang-format says;
# prints the files that differ and fails otherwise.
#   scripts/check_format.sh          check
#   scripts/check_format.sh --fix    rewrites the files that differ in place
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    *) echo "usage: scripts/check_format.sh [--fix]" >&2; exit 2 ;;
  esac
done

# Generated sources keep their generator's layout, so regenerating them
# reproduces the committed bytes.
# New files count before they are added: a commit must not be the first to see them.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' \
  ':(exclude)engine/resample/resampler_tables.cpp')

if [ "$fix" = 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i -style=file
  exit 0
fi
differ=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run -style=file 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$differ" ]; then
  printf '  %s\n' $differ
  echo "format check: the files above differ from .clang-format (scripts/check_format.sh --fix)" >&2
  exit 1
fi
echo "format check: all ${#files[@]} C++ files follow .clang-format"
