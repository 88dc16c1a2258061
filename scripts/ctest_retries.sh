#!/usr/bin/env bash
# Lists the tests that CTest ran more than once in one run, from its output
# log: scripts/ctest_retries.sh <log> [<log> ...]. A test that needed a second
# attempt is named with how its last attempt ended, so a test that fails now
# and then is seen even when the run passes. Prints nothing when no test was
# run twice.
set -euo pipefail
logs=()
for log in "$@"; do
  # A run that was stopped before it ended has written no log.
  [ -f "$log" ] && logs+=("$log")
done
[ ${#logs[@]} -gt 0 ] || exit 0
retried=$(awk '
  /^ *Start +[0-9]+: / { name = $0; sub(/^ *Start +[0-9]+: /, "", name); starts[name]++; next }
  /Test +#[0-9]+: / {
    line = $0; sub(/^.*Test +#[0-9]+: /, "", line)
    split(line, parts, " "); last[parts[1]] = (line ~ /Passed/) ? "passed" : "failed"
  }
  END {
    n = 0
    for (t in starts) if (starts[t] > 1) retried[++n] = t
    for (i = 1; i <= n; i++) printf "  %s (%d attempts, last %s)\n", retried[i], starts[retried[i]], last[retried[i]]
  }
' "${logs[@]}" | sort)
if [ -n "$retried" ]; then
  echo "== tests run more than once =="
  echo "$retried"
fi
