#!/usr/bin/env bash
# Unpacks Debian's source packages of ICU and Brotli into FOLDER (default build/windows-deps), for
# the Windows build of the unit tests: Debian ships no MinGW builds of them. apt reads source
# entries of its own there, made from the machine's Debian entries, so the machine's apt
# configuration stays as it is. Does nothing when the sources are already there.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/windows-deps}")
[ -f "$folder/icu/source/common/uchar.cpp" ] && [ -f "$folder/brotli/c/dec/decode.c" ] && exit 0

apt_dir="$folder/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources" \
  "$folder/download"
# The machine's own Debian archive entries (those Debian's archive key signs), as source entries.
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /Types:[^\n]*deb/ && /debian-archive-keyring/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
    "$file"
done >"$apt_dir/sources/debian-src.sources"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -nE 's#^deb[[:space:]]+((\[[^]]*\][[:space:]]+)?[^[:space:]]+/debian(-security)?/?[[:space:]].*)#deb-src \1#p' \
    "$file"
done >"$apt_dir/sources/debian-src.list"
if [ ! -s "$apt_dir/sources/debian-src.sources" ] && [ ! -s "$apt_dir/sources/debian-src.list" ]; then
  echo "windows-deps: the machine's apt sources name no Debian archive" >&2
  exit 1
fi
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -qq
# The versions of the installed -dev packages, whose headers the syntax check uses, or the
# archive's own when it no longer has those.
fetch() {
  local package=$1 dev=$2 version
  version=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null || true)
  (cd "$folder/download" &&
    { [ -n "$version" ] && apt-get "${apt_options[@]}" source -qq --download-only "$package=$version"; } ||
    apt-get "${apt_options[@]}" source -qq --download-only "$package")
}
rm -f "$folder"/download/*
fetch icu libicu-dev
fetch brotli libbrotli-dev
# apt checked every file against the archive's signed index; the uploaders' keys are not needed.
rm -rf "$folder/icu" "$folder/brotli"
dpkg-source -x "$folder"/download/icu_*.dsc "$folder/icu" >/dev/null 2>&1
dpkg-source -x "$folder"/download/brotli_*.dsc "$folder/brotli" >/dev/null 2>&1
rm -f "$folder"/*.orig.tar.*  # dpkg-source's copies beside the sources
ls "$folder/icu/source/common/uchar.cpp" "$folder/brotli/c/dec/decode.c" >/dev/null
