# Shared by the scripts: installs the Debian packages that are missing, then
# configures and builds, with the presets of CMakePresets.json where there is
# one for the build. Sourced, not run.
set -euo pipefail

HUEFRAME_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HUEFRAME_BUILD=${HUEFRAME_BUILD:-$HUEFRAME_ROOT/build}

hueframe_install_packages() {
    local wanted=(g++ cmake ninja-build libjpeg62-turbo-dev libpng-dev libgif-dev libgtest-dev
                  "$@")
    hueframe_install_missing "${wanted[@]}"
}

# The Windows build and its tests: the mingw-w64 cross compiler, GoogleTest's
# sources to build with it, and Wine to run the results.
hueframe_install_windows_packages() {
    hueframe_install_missing g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest \
        wine wine64
}

hueframe_install_missing() {
    local wanted=("$@")
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
    fi
}

# hueframe_configure PRESET [BUILD_DIR]: the preset's build, in its own
# folder unless another is given.
hueframe_configure() {
    local preset=$1
    local dir=${2:-}
    local args=(-S "$HUEFRAME_ROOT" --preset "$preset")
    [ -z "$dir" ] || args+=(-B "$dir")
    cmake "${args[@]}" >/dev/null
}

# hueframe_build_preset PRESET [BUILD_DIR]: configures and builds everything.
hueframe_build_preset() {
    hueframe_configure "$@"
    local dir=${2:-$(hueframe_preset_dir "$1")}
    cmake --build "$dir" --parallel "$(nproc)"
}

# The build folder a preset names (build-<preset>, build for default).
hueframe_preset_dir() {
    if [ "$1" = default ]; then echo "$HUEFRAME_ROOT/build"; else echo "$HUEFRAME_ROOT/build-$1"; fi
}

# hueframe_build BUILD_DIR [cmake options...]: a build no preset describes.
hueframe_build() {
    local dir=$1
    shift
    cmake -S "$HUEFRAME_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}
