#!/usr/bin/env bash
# Checks the artefacts `make package` made in BUILD_DIR (default build/release): the Debian
# package's contents, lintian, and the desktop entry and metainfo it installs; then the per-user
# archive, installed with its install.sh into a temporary home, and its rollback.
set -euo pipefail
build_dir=$(realpath "${1:-build/release}")
identifier=$(sed -n 's/^inline constexpr std::string_view kIdentifier = "\(.*\)";/\1/p' "$build_dir/generated/build_config.h")
version=$(sed -n 's/^inline constexpr std::string_view kVersion = "\(.*\)";/\1/p' "$build_dir/generated/build_config.h")
deb=$(ls "$build_dir"/*_"$version"_amd64.deb)
tgz=$(ls "$build_dir"/*-"$version"-linux-x86_64.tar.gz)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
# The live video's decoders come with the package.
dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -qx ' *gstreamer1.0-libav'
dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/contents"
for path in ./usr/bin/vesperia "./usr/lib/$identifier/webext/libshell-channel.so" \
  "./usr/lib/$identifier/install-kind" "./usr/lib/$identifier/vesperia-install-update" \
  "./usr/share/polkit-1/actions/$identifier.install-update.policy" "./usr/share/applications/$identifier.desktop" \
  "./usr/share/metainfo/$identifier.metainfo.xml" "./usr/share/icons/hicolor/256x256/apps/$identifier.png" \
  "./usr/share/icons/hicolor/scalable/apps/$identifier.svg" ./usr/share/doc/vesperia-desktop/copyright; do
  grep -qx "$path" "$work/contents" || { echo "missing from the package: $path" >&2; exit 1; }
done
dpkg-deb --extract "$deb" "$work/deb"
[ "$(cat "$work/deb/usr/lib/$identifier/install-kind")" = deb ]
desktop-file-validate "$work/deb/usr/share/applications/$identifier.desktop"
# pkexec runs the update helper only under the package's own action, which names it by path.
policy="$work/deb/usr/share/polkit-1/actions/$identifier.install-update.policy"
xmllint --noout "$policy"
grep -q ">/usr/lib/$identifier/vesperia-install-update</annotate>" "$policy"
grep -q "<allow_active>auth_admin</allow_active>" "$policy"
[ "$(stat -c %a "$work/deb/usr/lib/$identifier/vesperia-install-update")" = 755 ]
grep -q "^Exec=/usr/bin/vesperia %u$" "$work/deb/usr/share/applications/$identifier.desktop"
appstreamcli validate --no-net --pedantic "$work/deb/usr/share/metainfo/$identifier.metainfo.xml"
"$work/deb/usr/bin/vesperia" --version | grep -qx "VESPERIA $version"
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error --suppress-tags no-manual-page "$deb"

echo "== $tgz"
mkdir -p "$work/home" "$work/unpacked"
tar -C "$work/unpacked" -xzf "$tgz"
top=$(ls "$work/unpacked")
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
"$work/unpacked/$top/install.sh"
root=$XDG_DATA_HOME/$identifier
# Without the live video's decoders it says how to install them, and installs all the same.
mkdir -p "$work/no-plugins"
GST_PLUGIN_SYSTEM_PATH_1_0=$work/no-plugins "$work/unpacked/$top/install.sh" 2> "$work/install.err" >/dev/null
grep -q "sudo apt install gstreamer1.0-libav" "$work/install.err"
[ "$(readlink "$root/current")" = "versions/$version" ]
[ "$(cat "$root/current/lib/$identifier/install-kind")" = tar ]
"$HOME/.local/bin/vesperia" --version | grep -qx "VESPERIA $version"
desktop-file-validate "$XDG_DATA_HOME/applications/$identifier.desktop"
grep -q "^Exec=$root/current/bin/vesperia %u$" "$XDG_DATA_HOME/applications/$identifier.desktop"
# A second version beside it, then back.
cp -R "$root/versions/$version" "$root/versions/0.0.1"
"$work/unpacked/$top/install.sh" --rollback >/dev/null
[ "$(readlink "$root/current")" = "versions/0.0.1" ]
"$work/unpacked/$top/install.sh" --uninstall >/dev/null
[ ! -e "$root/current" ] && [ ! -e "$HOME/.local/bin/vesperia" ]
echo "packages OK"
