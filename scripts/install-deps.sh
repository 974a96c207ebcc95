#!/usr/bin/env bash
# Installs what building, running and testing need, and nothing twice: Debian packages that are
# missing, and the dev site's npm packages from its lockfile when they changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libcairo2-dev libcanberra-dev
  libxtst-dev libcurl4-openssl-dev libdbusmenu-glib-dev libsodium-dev libarchive-dev minisign
  dpkg-dev lintian appstream libxml2-utils
  clang-14 libclang-rt-14-dev
  xvfb xauth openbox dbus-daemon dbus-bin x11-utils curl xdg-utils desktop-file-utils
  libglib2.0-bin  # gio launch: an autostart entry started as the session starts it
  weston  # the end-to-end tests' Wayland mode: headless compositor and its screenshooter
  xserver-xorg-core xserver-xorg-video-dummy  # the end-to-end tests' desktop of two monitors
  hunspell-es  # Spanish spell checking (the engine's enchant library reads hunspell dictionaries)
  at-spi2-core libatspi2.0-dev  # the accessibility bus the end-to-end tests read, and its client
  gstreamer1.0-libav  # the engine's H.264 and AAC decoders, which the site's live video needs
  ffmpeg  # the end-to-end tests' H.264/AAC clips, plain and fragmented for Media Source
  # The Qt 6 Widgets + Qt WebEngine (Chromium) backend, its Wayland platform, and the tool that
  # turns hunspell dictionaries into the engine's own.
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-wayland qt6-webengine-dev-tools
  libqt6webenginecore6-bin libgl-dev
  pulseaudio pulseaudio-utils  # the sound server the voice-call tests start
  # The Windows build: MinGW-w64, GoogleTest's sources, Wine for its unit tests. ICU and Brotli
  # come from Debian's source packages (scripts/windows-deps.sh).
  g++-mingw-w64-x86-64-posix googletest wine64
)
# The start-up benchmark compares with Chromium's app mode.
if [ "${1:-}" = --bench ]; then packages+=(chromium); fi
# Node.js may come from elsewhere than Debian; install Debian's only when there is none.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lockfile is newer than the last install. The packages are installed beside
# the current ones and swapped in whole: npm ci first deletes node_modules, and a dev site started
# meanwhile (a test run of this tree) or an install cut short would leave the site without them.
stamp=devsite/node_modules/.installed
if [ ! -f "$stamp" ] || [ devsite/package-lock.json -nt "$stamp" ]; then
  staging=$(mktemp -d devsite/.node_modules-XXXXXX)
  trap 'rm -rf "$staging"' EXIT
  cp devsite/package.json devsite/package-lock.json "$staging/"
  (cd "$staging" && npm ci --no-audit --no-fund --loglevel=error)
  mkdir -p "$staging/node_modules"
  touch "$staging/node_modules/.installed"
  [ ! -e devsite/node_modules ] || mv devsite/node_modules "$staging/old"
  mv "$staging/node_modules" devsite/node_modules
fi
