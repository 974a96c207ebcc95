#!/usr/bin/env bash
# Runs the start-up benchmark of BUILD_DIR.
set -euo pipefail
build_dir=${1:-build/dev}
cmake --build "$build_dir" --target startup_bench
"$build_dir/bench/startup_bench" "${2:-9}"
