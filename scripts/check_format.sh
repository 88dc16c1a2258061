#!/usr/bin/env bash
# Checks that the C++ lines changed since a base revision are formatted as
# .clang-format says; prints the differences and fails otherwise. Only
# changed lines are checked, so the tree never needs a wholesale reformat.
#   scripts/check_format.sh          base: the merge base with main, or the
#                                    previous commit when on main itself
#   scripts/check_format.sh REV      base: REV
#   scripts/check_format.sh --fix    rewrites the changed lines in place
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
base=""
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    *) base="$arg" ;;
  esac
done
if [ -z "$base" ]; then
  if git rev-parse -q --verify main >/dev/null && [ "$(git merge-base HEAD main)" != "$(git rev-parse HEAD)" ]; then
    base=$(git merge-base HEAD main)
  else
    base=HEAD~1
  fi
fi

# Generated sources keep their generator's layout, so regenerating them
# reproduces the committed bytes.
changes() {
  git diff -U0 --no-color "$base" -- '*.cpp' '*.hpp' '*.h' ':(exclude)engine/resample/resampler_tables.cpp'
}
if [ "$fix" = 1 ]; then
  changes | clang-format-diff -p1 -i -style=file
  exit 0
fi
differences=$(changes | clang-format-diff -p1 -style=file)
if [ -n "$differences" ]; then
  printf '%s\n' "$differences"
  echo "format check: the changed lines above differ from .clang-format (scripts/check_format.sh --fix)" >&2
  exit 1
fi
echo "format check: the lines changed since $base follow .clang-format"
