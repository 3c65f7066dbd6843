# Shared by scripts/run and scripts/test: installs what the build needs, then configures and builds.
# Everything here is idempotent: a second run installs nothing and rebuilds only what changed.

set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# NTH_BUILD_DIR: another build directory, e.g. for benchmarks next to a development build.
build_dir="${NTH_BUILD_DIR:-$repo_root/build}"

# Debian 12 packages. Build: compiler, CMake, libraries. Run: the GStreamer plugins WebKit plays
# the stream with, a font with the rating's half star, Python for the demo metadata server.
build_packages=(
    cmake g++ pkg-config python3
    libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
    libbrotli-dev libpcre2-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
    gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
    fonts-noto-core
)
# Tests: GoogleTest, a real X display and window manager, X tools, a session bus, WebKit's
# WebDriver, an XEmbed tray host, PyGObject for the fake StatusNotifierWatcher; clang with
# libFuzzer and the sanitizer runtimes (and llvm-symbolizer for their reports) for the fuzz targets.
test_packages=(
    libgtest-dev libgmock-dev
    xvfb openbox xdotool x11-utils xauth dbus dbus-x11
    webkit2gtk-driver trayer imagemagick python3-gi
    clang libclang-rt-14-dev llvm
)

install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
}

# The fuzz targets (tests/fuzz): a build of their own with clang and the sanitizers, next to the
# player's. The player's test build runs them when given this directory as NTH_FUZZ_DIR.
fuzz_build_dir="$build_dir/fuzz"

build_fuzzers() {
    cmake -S "$repo_root/tests/fuzz" -B "$fuzz_build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$fuzz_build_dir" -j"$(nproc)"
}

build_player() {
    cmake -S "$repo_root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$build_dir" -j"$(nproc)"
}
