#!/usr/bin/env bash
# Installs what is missing, builds in Release, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build-release Release -DQUORL_BENCH=OFF
# VST3 hosts look for bundles in ~/.vst3.
if [ -d build-release/plugin/Kelvane.vst3 ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/Kelvane.vst3"
  cp -r build-release/plugin/Kelvane.vst3 "$HOME/.vst3/"
fi
./build-release/tools/quorl_demo
