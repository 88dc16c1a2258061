#!/usr/bin/env bash
# Writes the Windows package: scripts/package_windows.sh
# Cross-builds the plug-in in build-windows-release/ (Release, MinGW-w64) and
# writes dist/Kelvane-<version>-windows-x64.zip with Kelvane.clap, the
# Kelvane.vst3 bundle and INSTALL.txt (where Windows hosts look for them).
# The zip's entries carry one fixed date, so the same build gives the same zip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
version=$(sed -n 's/.*k_version = "\([^"]*\)";.*/\1/p' plugin/lib/identity.hpp)
[ -n "$version" ] || { echo "package_windows.sh: no version in plugin/lib/identity.hpp" >&2; exit 1; }

build=build-windows-release
QUORL_BUILD_TARGETS="kelvane_clap kelvane_vst3_bundle" \
  scripts/build.sh "$build" Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/plugin/Kelvane.clap" "$stage/"
cp -r "$build/plugin/Kelvane.vst3" "$stage/"
# Windows line ends, so Notepad shows the lines.
sed 's/$/\r/' > "$stage/INSTALL.txt" <<TEXT
Kelvane $version for Windows x64 (Vantrel Audio)

Kelvane.clap    the CLAP plug-in
Kelvane.vst3    the VST3 plug-in (a folder: copy it whole)

Copy them where your host looks for plug-ins, then let the host rescan.

For every user of the computer (needs administrator rights):
  CLAP:  %COMMONPROGRAMFILES%\\CLAP\\            (usually C:\\Program Files\\Common Files\\CLAP)
  VST3:  %COMMONPROGRAMFILES%\\VST3\\            (usually C:\\Program Files\\Common Files\\VST3)

For your user only:
  CLAP:  %LOCALAPPDATA%\\Programs\\Common\\CLAP\\
  VST3:  %LOCALAPPDATA%\\Programs\\Common\\VST3\\

The display font's licence is in Kelvane.vst3\\Contents\\Resources\\Cinzel-OFL.txt.
TEXT
find "$stage" -exec touch -h -d "2020-01-01 00:00:00 UTC" {} +

mkdir -p dist
zip_path="$root/dist/Kelvane-$version-windows-x64.zip"
rm -f "$zip_path"
(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' | TZ=UTC zip -X -q -D "$zip_path" -@)
echo "$zip_path"
unzip -l "$zip_path"
