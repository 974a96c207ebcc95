#!/usr/bin/env bash
# Runs the start-up benchmark of BUILD_DIR: RUNS launches of each program (default 9), side by
# side with Chromium's app mode when Chromium is installed.
set -euo pipefail
build_dir=${1:-build/bench}
cmake --build "$build_dir" --target startup_bench
"$build_dir/bench/startup_bench" "${2:-9}" "$(command -v chromium || true)"
