#!/usr/bin/env bash
# Installs what is missing, builds in Release, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build-release Release -DQUORL_BENCH=OFF
./build-release/tools/quorl_demo
