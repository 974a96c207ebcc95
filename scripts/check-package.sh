#!/usr/bin/env bash
# Checks the artefacts `make package` made in BUILD_DIR (default build/release): the Debian
# package's contents, lintian, and the desktop entry and metainfo it installs; then the per-user
# archive, installed with its install.sh into a temporary home, and its rollback. What the web
# engine needs is checked for the backend the build was made with (WebKitGTK or Qt WebEngine).
set -euo pipefail
build_dir=$(realpath "${1:-build/release}")
identifier=$(sed -n 's/^inline constexpr std::string_view kIdentifier = "\(.*\)";/\1/p' "$build_dir/generated/build_config.h")
version=$(sed -n 's/^inline constexpr std::string_view kVersion = "\(.*\)";/\1/p' "$build_dir/generated/build_config.h")
engine=$(sed -n 's/^VESPERIA_SHELL:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
deb=$(ls "$build_dir"/*_"$version"_amd64.deb)
tgz=$(ls "$build_dir"/*-"$version"-linux-x86_64.tar.gz)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
# What the engine needs that no linked library brings, and the dependencies dpkg-shlibdeps computed.
dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' > "$work/depends"
depends() {
  for package; do
    grep -qx "$package" "$work/depends" || { echo "the package does not depend on $package" >&2; exit 1; }
  done
}
dpkg-deb --contents "$deb" | awk '{print $6}' > "$work/contents"
engine_paths=()
if [ "$engine" = qt ]; then
  # The page process, resources and locales come from Debian's Qt WebEngine packages.
  depends libqt6webenginecore6-bin libqt6webengine6-data libqt6webenginewidgets6 libqt6webenginecore6
  if grep -q 'QtWebEngineProcess$\|\.pak$' "$work/contents"; then
    echo "the package carries Qt WebEngine's own files" >&2
    exit 1
  fi
  # A Spanish dictionary converted at build time goes with the program, under its licence.
  while IFS= read -r dictionary; do
    grep -qx "./usr/lib/$identifier/qtwebengine_dictionaries/$(basename "$dictionary")" "$work/contents" ||
      { echo "missing from the package: $(basename "$dictionary")" >&2; exit 1; }
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/vesperia-desktop/copyright |
      grep -q "^Files: usr/lib/$identifier/qtwebengine_dictionaries/\*$" ||
      { echo "the copyright file does not name the dictionaries' licence" >&2; exit 1; }
  done < <(find "$build_dir/app/qtwebengine_dictionaries" -name '*.bdic' 2>/dev/null)
else
  # The live video's decoders.
  depends gstreamer1.0-libav libwebkit2gtk-4.1-0
  engine_paths+=("./usr/lib/$identifier/webext/libshell-channel.so")
fi
for path in ./usr/bin/vesperia "${engine_paths[@]}" \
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
if [ "$engine" = qt ]; then
  # Without Qt WebEngine's page process or its resources it names the package, and installs
  # nothing: the installed version stays.
  for missing in "QTWEBENGINEPROCESS_PATH=$work/none libqt6webenginecore6-bin" \
    "QTWEBENGINE_RESOURCES_PATH=$work/none libqt6webengine6-data"; do
    if env "${missing% *}" "$work/unpacked/$top/install.sh" 2> "$work/install.err" >/dev/null; then
      echo "install.sh installed without ${missing##* }" >&2
      exit 1
    fi
    grep -q "sudo apt install ${missing##* }" "$work/install.err"
  done
else
  # Without the live video's decoders it says how to install them, and installs all the same.
  mkdir -p "$work/no-plugins"
  GST_PLUGIN_SYSTEM_PATH_1_0=$work/no-plugins "$work/unpacked/$top/install.sh" 2> "$work/install.err" >/dev/null
  grep -q "sudo apt install gstreamer1.0-libav" "$work/install.err"
fi
# A program that needs a library the system lacks: it names the library and installs nothing.
cp -R "$work/unpacked/$top" "$work/lacking"
echo 'int vesperia_lacking(void) { return 0; }' > "$work/lacking.c"
echo 'int vesperia_lacking(void); int main(void) { return vesperia_lacking(); }' > "$work/main.c"
cc -shared -fPIC -o "$work/libvesperia-lacking.so" "$work/lacking.c"
cc -o "$work/lacking/bin/vesperia" "$work/main.c" -L"$work" -lvesperia-lacking
if "$work/lacking/install.sh" 2> "$work/install.err" >/dev/null; then
  echo "install.sh installed a program that cannot start" >&2
  exit 1
fi
grep -q "needs libraries that are not installed: libvesperia-lacking.so" "$work/install.err"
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
