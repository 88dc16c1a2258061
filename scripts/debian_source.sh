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

# The source package and version that binary version $1 of the package was built from.
source_of() {
  source=$(apt-cache show "$binary=$1" | awk '/^Source:/ {print $2; exit}')
  source=${source:-$binary}
  version=$(apt-cache show "$binary=$1" | sed -n 's/^Source: .* (\(.*\))$/\1/p' | head -1)
  version=${version:-$1}
}
# The installed version's, else the candidate's.
installed=0
if dpkg-query -W -f='${Status}' "$binary" 2>/dev/null | grep -q "install ok installed"; then
  installed=1
  read -r source version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$binary")
else
  source_of "$(apt-cache policy "$binary" | awk '/Candidate:/ {print $2}')"
fi
tree=$cache/${source}_${version}
# A version no longer in the archives names the tree that replaced it.
[ -f "$tree.replaced-by" ] && tree=$(cat "$tree.replaced-by")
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
fetch() { (cd "$cache/download" && apt-get "${apt_options[@]}" -qq source --download-only "$source=$version" >&2); }
if ! fetch; then
  # An installed version that updates have since replaced in the archive
  # (the security archive keeps only its newest): the newest version the
  # archives still hold, which differs from it by Debian's patches only.
  [ "$installed" = 1 ] || exit 1
  installed_version=$version
  fetched=0
  for available in $(apt-cache madison "$binary" | awk -F'|' '{gsub(/ /, "", $2); print $2}'); do
    source_of "$available"
    if fetch 2>/dev/null; then fetched=1; break; fi
  done
  [ "$fetched" = 1 ] || exit 1
  echo "debian_source.sh: $source $installed_version is no longer in the archives; using $version" >&2
  echo "$cache/${source}_${version}" > "$cache/${source}_${installed_version}.replaced-by"
  tree=$cache/${source}_${version}
fi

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
