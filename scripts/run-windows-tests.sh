#!/usr/bin/env bash
# Runs the Windows build of the unit tests (BUILD/tests/unit/unit_tests.exe) under Wine, in a
# prefix of its own under BUILD that no other Wine program shares, without a display; the Wine
# server started for it is stopped at the end, whatever the outcome. Arguments after BUILD go
# to the test program (--gtest_filter=…).
set -euo pipefail
build=$(realpath "${1:?usage: run-windows-tests.sh BUILD [gtest arguments]}")
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64 WINEDEBUG=-all
# A console program needs neither the .NET nor the HTML engine: no installer prompt at start.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# The first start creates the prefix; --gtest_brief keeps the log to the failures.
"$wine" "$build/tests/unit/unit_tests.exe" --gtest_brief=1 "$@"
