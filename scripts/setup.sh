# Shared by the scripts: installs the Debian packages that are missing, then
# configures and builds, with the presets of CMakePresets.json where there is
# one for the build. Sourced, not run.
set -euo pipefail

HUEFRAME_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HUEFRAME_BUILD=${HUEFRAME_BUILD:-$HUEFRAME_ROOT/build}

# The build's own packages are debian/control's Build-Depends, installed from
# there; the tests' and the scripts' extras are named by the callers.
hueframe_install_packages() {
    hueframe_install_build_depends
    hueframe_install_missing libgtest-dev "$@"
}

hueframe_install_build_depends() {
    # dpkg-checkbuilddeps (dpkg-dev) answers whether anything is missing.
    hueframe_install_missing dpkg-dev
    (cd "$HUEFRAME_ROOT" && dpkg-checkbuilddeps >/dev/null 2>&1) && return 0
    echo "Installing the Build-Depends of debian/control"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    (cd "$HUEFRAME_ROOT" && DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq \
        --no-install-recommends ./ >/dev/null)
}

# The number of jobs for builds and test runs: CMAKE_BUILD_PARALLEL_LEVEL when
# set, else the processors this process may use: its affinity, and no more
# than the cpu.max (cgroup v2) or CFS (cgroup v1) quota of its cgroup and the
# ones above it.
hueframe_jobs() {
    if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
        echo "$CMAKE_BUILD_PARALLEL_LEVEL"
        return
    fi
    # nproc counts the affinity mask; it also obeys OMP_NUM_THREADS, which is
    # not ours to follow.
    local jobs quota period path dir
    jobs=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
    while IFS=: read -r _ controllers path; do
        if [ -z "$controllers" ]; then
            dir=/sys/fs/cgroup$path
            while :; do
                if [ -r "$dir/cpu.max" ]; then
                    read -r quota period <"$dir/cpu.max"
                    [ "$quota" = max ] || jobs=$(hueframe_jobs_within "$jobs" "$quota" "$period")
                fi
                [ "$dir" != /sys/fs/cgroup ] && [ "$dir" != /sys/fs/cgroup/ ] || break
                dir=$(dirname "$dir")
            done
        elif [[ ",$controllers," == *,cpu,* ]]; then
            for dir in /sys/fs/cgroup/cpu,cpuacct$path /sys/fs/cgroup/cpu$path; do
                [ -r "$dir/cpu.cfs_quota_us" ] || continue
                quota=$(<"$dir/cpu.cfs_quota_us")
                period=$(<"$dir/cpu.cfs_period_us")
                [ "$quota" -lt 0 ] || jobs=$(hueframe_jobs_within "$jobs" "$quota" "$period")
                break
            done
        fi
    done </proc/self/cgroup
    echo "$jobs"
}

# The smaller of JOBS and a quota of QUOTA per PERIOD, rounded up, at least 1.
hueframe_jobs_within() {
    local allowed=$((($2 + $3 - 1) / $3))
    ((allowed >= 1)) || allowed=1
    echo $(($1 < allowed ? $1 : allowed))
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
    cmake --build "$dir" --parallel "$(hueframe_jobs)"
}

# The build folder a preset names (build-<preset>, build for default).
hueframe_preset_dir() {
    if [ "$1" = default ]; then echo "$HUEFRAME_ROOT/build"; else echo "$HUEFRAME_ROOT/build-$1"; fi
}
