#!/usr/bin/env bash
# What each fast path gains: the converter once more for each, the plain way
# of that one path (a plain source of bench/plain/ linked in place of the
# product's, built with the benchmarks; or a build of its own: HUEFRAME_PLAIN,
# or the runtime linked as usual),
# and runs the whole-run benchmark with those builds as jobs beside the
# converter and the floor. "converter / job" below 1 is the path's gain.
#
#   bench/plain.sh BUILD_DIR [bench.sh options...]   (scripts/bench --plain)
set -euo pipefail

build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup.sh"

# NAME and the cache settings of its plain build.
variants=(
    "HUGE_PAGES -DHUEFRAME_PLAIN=HUGE_PAGES"
    "SHARED_RUNTIME -DHUEFRAME_STATIC_CXX_RUNTIME=OFF"
)

# Built with the benchmarks by bench/CMakeLists.txt (hueframe_plain_converter).
seams=(GREY_SIMD)

jobs=()
for name in "${seams[@]}"; do
    cmake --build "$build" --parallel "$(hueframe_jobs)" --target "hueframe_plain_$name" >/dev/null
    jobs+=(--plain "$name=$build/bench/plain/$name")
done
for entry in "${variants[@]}"; do
    read -r name setting <<<"$entry"
    dir=$build/plain/$name
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUEFRAME_TESTS=OFF \
        "$setting" >/dev/null
    cmake --build "$dir" --parallel "$(hueframe_jobs)" --target hueframe Kestojpg >/dev/null
    jobs+=(--plain "$name=$dir/bin")
done

exec "$root/bench/bench.sh" "$build" --no-peers --no-kernels "${jobs[@]}" "$@"
