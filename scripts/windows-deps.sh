#!/usr/bin/env bash
# Unpacks Debian's source packages of ICU and Brotli into FOLDER (default build/windows-deps), for
# the Windows build of the unit tests: Debian ships no MinGW builds of them. apt reads its own
# deb-src list there, so the machine's apt configuration stays as it is. Does nothing when they
# are already there.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-build/windows-deps}")
[ -f "$folder/icu/source/common/uchar.cpp" ] && [ -f "$folder/brotli/c/dec/decode.c" ] && exit 0

apt_dir="$folder/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$folder/download"
# The suites the machine's own apt list names, as source lists.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $codename-security main
LIST
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -qq
# The same versions as the installed -dev packages, whose headers the syntax check uses.
icu_version=$(dpkg-query -W -f='${source:Version}' libicu-dev)
brotli_version=$(dpkg-query -W -f='${source:Version}' libbrotli-dev)
(cd "$folder/download" &&
  apt-get "${apt_options[@]}" source -qq --download-only "icu=$icu_version" "brotli=$brotli_version")
# apt checked every file against the archive's signed index; the uploaders' keys are not needed.
rm -rf "$folder/icu" "$folder/brotli"
dpkg-source -x "$folder"/download/icu_*.dsc "$folder/icu" >/dev/null 2>&1
dpkg-source -x "$folder"/download/brotli_*.dsc "$folder/brotli" >/dev/null 2>&1
rm -f "$folder"/*.orig.tar.*  # dpkg-source's copies beside the sources
ls "$folder/icu/source/common/uchar.cpp" "$folder/brotli/c/dec/decode.c" >/dev/null
