#!/usr/bin/env bash
# Runs the benchmarks and prints the comparison table (bench/README.md): installs the programs
# compared against (nginx, wrk, surf, Chromium), builds the player, and runs bench/bench.py in a
# display of its own (Xvfb + openbox) with a session bus. Arguments go to bench.py, e.g.
#
#   bench/run.sh --runs 5 --json bench/results.json
#   bench/run.sh --only server
#
# NTH_BUILD_DIR picks the build directory (default build/).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"

bench_packages=(
    nginx wrk surf chromium
    xvfb openbox xdotool x11-utils xauth dbus dbus-x11
)
install_packages "${build_packages[@]}" "${bench_packages[@]}"
build_player

exec dbus-run-session -- "$repo_root/scripts/lib/with-display.sh" \
    python3 "$repo_root/bench/bench.py" --build-dir "$build_dir" "$@"
