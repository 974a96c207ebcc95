#!/usr/bin/env bash
# Starts the app from BUILD_DIR against the dev site (unless the build points at a real site).
# Without a display it runs under Xvfb with openbox, saves a screenshot to BUILD_DIR/screenshot.png
# once the site has loaded, and stops.
set -euo pipefail
build_dir=$(realpath "${1:-build/dev}")
cd "$(dirname "$0")/.."
app="$build_dir/app/vesperia"
site_url=$(sed -n 's/^inline constexpr std::string_view kSiteUrl = "\(.*\)";/\1/p' "$build_dir/generated/build_config.h")
identifier=$(sed -n 's/^inline constexpr std::string_view kIdentifier = "\(.*\)";/\1/p' "$build_dir/generated/build_config.h")

# Chromium's sandbox cannot run as root, and the Qt build refuses to start there with it on: a
# development run as root (a container, a fresh machine) switches it off for this run only.
engine=$(sed -n 's/^VESPERIA_SHELL:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [ "$engine" = qt ] && [ "$(id -u)" -eq 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  echo "running as root: the engine's sandbox is off for this development run" >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

if [[ "$site_url" =~ ^http://(127\.0\.0\.1|localhost):([0-9]+)$ ]]; then
  port=${BASH_REMATCH[2]}
  if ! curl -s -o /dev/null "http://127.0.0.1:$port/favicon.ico"; then
    node devsite/server.js --port "$port" &
    pids+=($!)
    until curl -s -o /dev/null "http://127.0.0.1:$port/favicon.ico"; do sleep 0.1; done
  fi
fi

# Register this build for vesperia:// links, so `xdg-open vesperia://...` reaches it.
entry="$build_dir/dev-desktop-entry/$identifier.desktop"
if [ -f "$entry" ] && command -v xdg-mime >/dev/null; then
  applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$applications"
  cp "$entry" "$applications/"
  xdg-mime default "$identifier.desktop" x-scheme-handler/vesperia || true
  update-desktop-database "$applications" 2>/dev/null || true
fi

# A Wayland session (pure, or with XWayland) or an X display: the app picks the native one.
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; then
  exec_status=0
  "$app" "$@" || exec_status=$?
  exit $exec_status
fi

echo "no display: running under Xvfb"
xdir=$(mktemp -d)
Xvfb :97 -screen 0 1600x1000x24 -nolisten tcp >"$xdir/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:97
until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
openbox --sm-disable >"$xdir/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

log_file="${XDG_STATE_HOME:-$HOME/.local/state}/$identifier/logs/VESPERIA.log"
lines_before=$( (wc -l <"$log_file") 2>/dev/null || echo 0)
# A private session bus for the app, gone with it.
{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$bus_pid")
DBUS_SESSION_BUS_ADDRESS=$bus_address "$app" "$@" &
pids+=($!)
for _ in $(seq 1 300); do
  tail -n +"$((lines_before + 1))" "$log_file" 2>/dev/null | grep -q "ready .* ms after launch" && break
  sleep 0.1
done
sleep 4  # let the start screen hand over to the site and the page paint
"$build_dir/tests/e2e/x11_screenshot" "$build_dir/screenshot.png" VESPERIA
echo "screenshot: $build_dir/screenshot.png"
rm -rf "$xdir"
