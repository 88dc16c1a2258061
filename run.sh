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
# CLAP hosts look for plug-ins in ~/.clap; the demo runs the installed one:
# a plucked phrase with the drop at -5, printing the played and sounding notes.
if [ -f build-release/plugin/Kelvane.clap ]; then
  mkdir -p "$HOME/.clap"
  # Replaced by rename, so a host that has the old file loaded keeps a whole file.
  cp build-release/plugin/Kelvane.clap "$HOME/.clap/.Kelvane.clap.new"
  mv -f "$HOME/.clap/.Kelvane.clap.new" "$HOME/.clap/Kelvane.clap"
  ./build-release/tools/clap_host "$HOME/.clap/Kelvane.clap" --demo --drop -5 --output kelvane-demo.wav
  echo "the lowered phrase is in $(pwd)/kelvane-demo.wav"
  # The installed plug-in's editor, rendered offscreen (no X server needed).
  ./build-release/tools/kelvane_screenshot "$HOME/.clap/Kelvane.clap" kelvane-editor.png
  ./build-release/tools/kelvane_screenshot "$HOME/.clap/Kelvane.clap" kelvane-editor-high-contrast.png --high-contrast
  echo "the editor's screenshots (960x600) are $(pwd)/kelvane-editor.png and $(pwd)/kelvane-editor-high-contrast.png"
fi
# The effects rack's listening demo: the same kind of phrase through the
# chorus-hall preset (chorus, then a hall reverb).
if [ -x build-release/tools/effects_rack_demo ]; then
  ./build-release/tools/effects_rack_demo --demo --preset chorus-hall --output effects-rack-demo.wav
  echo "the effects rack demo is in $(pwd)/effects-rack-demo.wav"
fi
