#!/usr/bin/env bash
# Unpacks the Debian source package that a binary package of this system was
# built from, at the same version, and prints the unpacked folder:
#   scripts/debian_source.sh <binary-package>
# The sources come through apt from the system's own archives (a private
# deb-src list and package lists under the cache folder, so the system's apt
# setup is untouched), are checked against the checksums of the .dsc, and are
# unpacked with Debian's patches applied. The result is kept in
# ${QUORL_DEBIAN_SOURCES:-~/.cache/quorl/debian-sources} and reused.
set -euo pipefail
binary=$1
cache=${QUORL_DEBIAN_SOURCES:-$HOME/.cache/quorl/debian-sources}

# The source package and version of the binary package, installed or not.
if dpkg-query -W -f='${Status}' "$binary" 2>/dev/null | grep -q "install ok installed"; then
  read -r source version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$binary")
else
  candidate=$(apt-cache policy "$binary" | awk '/Candidate:/ {print $2}')
  source=$(apt-cache show "$binary=$candidate" | awk '/^Source:/ {print $2; exit}')
  source=${source:-$binary}
  version=$(apt-cache show "$binary=$candidate" | sed -n 's/^Source: .* (\(.*\))$/\1/p' | head -1)
  version=${version:-$candidate}
fi
tree=$cache/${source}_${version}
if [ -f "$tree/.quorl-unpacked" ]; then
  echo "$tree"
  exit 0
fi

# A deb-src entry for every archive the system takes binaries from.
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$cache/download"
: > "$apt_dir/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$list" >> "$apt_dir/sources.list"
done
for list in /etc/apt/sources.list.d/*.sources; do
  [ -f "$list" ] && sed 's/^Types: deb$/Types: deb-src/' "$list" > "$apt_dir/sources.list.d/$(basename "$list")"
done
apt_options=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
apt-get "${apt_options[@]}" -qq update >&2
(cd "$cache/download" && apt-get "${apt_options[@]}" -qq source --download-only "$source=$version" >&2)

# Every file the .dsc names, checked against its SHA-256.
upstream_version=${version#*:}
dsc=$cache/download/${source}_${upstream_version}.dsc
(cd "$cache/download" &&
 sed -n '/^Checksums-Sha256:/,/^[^ ]/ s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' "$dsc" | sha256sum --check --quiet -) >&2

rm -rf "$tree"
dpkg-source --no-check -x "$dsc" "$tree" >&2
rm -f "$cache"/*.orig.tar.*
touch "$tree/.quorl-unpacked"
echo "$tree"
