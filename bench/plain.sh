#!/usr/bin/env bash
# What each fast path gains: the converter once more for each, the plain way
# of that one path (a plain source of bench/plain/ linked in place of the
# product's, or the C++ runtime linked as a shared library), and the
# whole-run benchmark with those builds as jobs beside the converter and the
# floor. "converter / job" below 1 is the path's gain.
#
#   bench/plain.sh BUILD_DIR [bench.sh options...]   (scripts/bench --plain)
set -euo pipefail

build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup.sh"

# Built with the benchmarks by bench/CMakeLists.txt (hueframe_plain_converter),
# each in build-bench/bench/plain/NAME/ beside a copy of the encoder.
plain=(GREY_SIMD HUGE_PAGES SHARED_RUNTIME)

jobs=()
for name in "${plain[@]}"; do
    cmake --build "$build" --parallel "$(hueframe_jobs)" --target "hueframe_plain_$name" >/dev/null
    jobs+=(--plain "$name=$build/bench/plain/$name")
done

exec "$root/bench/bench.sh" "$build" --no-peers --no-kernels "${jobs[@]}" "$@"
