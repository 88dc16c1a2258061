#!/usr/bin/env bash
# The editor under a screen reader's eyes: editor_atspi_check.py drives
# `clap_host --editor` through pyatspi on a private X server and D-Bus
# session, in which at-spi2-core's bus launcher and registry start on demand
# (talvo/gui/accessibility/atspi/tests/run_on_private_bus.sh). Exits 77
# (skipped) when a tool it needs is missing.
#   editor_atspi_test.sh CLAP_HOST PLUGIN.clap
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../talvo/gui/accessibility/atspi/tests/run_on_private_bus.sh" "$here/editor_atspi_check.py" "$@"
