#!/usr/bin/env bash
# Fetches the editor's display font once: Cinzel Regular 2.000 (SIL Open Font
# License 1.1) from the npm package @expo-google-fonts/cinzel 0.4.2, checked
# by its SHA-256, into assets/fonts/ with its licence beside it. The results
# are committed; the build and CI never run this script (or npm).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fonts="$here/../assets/fonts"
package="@expo-google-fonts/cinzel@0.4.2"
font_in_package="package/400Regular/Cinzel_400Regular.ttf"
expected_sha256="6e67a440d19a22e7a14631e7fb8efb71cdf43fde8adf040b7935ac2b38519ab0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$package" >/dev/null && tar xzf ./*.tgz)

actual=$(sha256sum "$work/$font_in_package" | cut -d' ' -f1)
if [ "$actual" != "$expected_sha256" ]; then
  echo "fetch_fonts: $font_in_package has sha256 $actual, expected $expected_sha256" >&2
  exit 1
fi
mkdir -p "$fonts"
cp "$work/$font_in_package" "$fonts/Cinzel-Regular.ttf"
cp "$work/package/LICENSE_FONT" "$fonts/Cinzel-OFL.txt"
echo "fetch_fonts: wrote $fonts/Cinzel-Regular.ttf and Cinzel-OFL.txt"
