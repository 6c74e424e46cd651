#!/usr/bin/env bash
# Builds the three consumers of tests/package/consumer against what is
# installed under a prefix and runs them: the CMake package, hueframe.pc and
# the encoder's C interface.
#   consumers.sh PREFIX PKG_CONFIG_DIR PROGRAM_DIR OUT_DIR VERSION
# Needs cmake, ninja, g++ (and its binutils), pkg-config and netpbm (to read
# the JPEG back).
set -euo pipefail
prefix=$1 pc_dir=$2 program_dir=$3 out=$4 version=$5
consumer=$(cd "$(dirname "${BASH_SOURCE[0]}")/consumer" && pwd)

fail() {
    echo "consumers: $*" >&2
    exit 1
}
# A 64 x 48 24-bit BMP (58-byte header, rows of 192 bytes) whose every pixel
# is grey: blue, green and red equal.
check_grey_bmp() {
    test "$(stat -c %s "$1")" -eq $((58 + 192 * 48)) || fail "$1 has the wrong size"
    od -An -v -tu1 -j58 -w3 "$1" | awk '$1 != $2 || $2 != $3 { bad = 1 } END { exit bad }' ||
        fail "$1 is not grey"
}
# The library's picture decoders call libjpeg, libpng and giflib: a program
# linked against it names all three, so that its own package depends on them.
check_needed() {
    local needed
    needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for library in libjpeg libpng16 libgif; do
        grep -q "^$library\.so\." <<<"$needed" || fail "$1 does not name $library: $needed"
    done
}

mkdir -p "$out"
cmake -S "$consumer" -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$out/cmake" >/dev/null
"$out/cmake/consumer" "$out/cmake.bmp"
check_grey_bmp "$out/cmake.bmp"
check_needed "$out/cmake/consumer"

pc=(env PKG_CONFIG_PATH="$pc_dir" pkg-config)
[ "$("${pc[@]}" --modversion hueframe)" = "$version" ] || fail "hueframe.pc's version"
named=$("${pc[@]}" --variable=programdir hueframe)
[ "$(realpath "$named")" = "$(realpath "$program_dir")" ] || fail "hueframe.pc's programdir: $named"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$out/pc_consumer" "$consumer/main.cpp" $("${pc[@]}" --cflags --libs hueframe)
"$out/pc_consumer" "$out/pc.bmp"
check_grey_bmp "$out/pc.bmp"
check_needed "$out/pc_consumer"
# shellcheck disable=SC2046
gcc -std=gnu17 -Wall -Wextra -Werror -o "$out/encode" "$consumer/encode.c" \
    $("${pc[@]}" --cflags hueframe) -ldl
"$out/encode" "$named/Kestojpg.so" "$out/pc.bmp" "$out/pc.jpg"
jpegtopnm "$out/pc.jpg" 2>/dev/null | pnmfile | grep -q ", 64 by 48 " || fail "the C consumer's JPEG"
echo "consumers of $prefix: built and run"
