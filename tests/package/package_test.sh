#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a consumer project
# against it; packs the .deb, unpacks it into a scratch root and runs the
# converter from there. Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# 1. The installed tree and a consumer built against it.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/hueframe"
test -f "$scratch/prefix/bin/Kestojpg.so"
test -d "$scratch/prefix/bin/Temp"
test -f "$scratch/prefix/include/hueframe/surfaces/cDIBSection.h"
test -f "$scratch/prefix/include/hueframe/encoder/Kestojpg.h"
cmake -S "$source/tests/package/consumer" -B "$scratch/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer" "$scratch/grey.bmp"
# 58-byte header and 64 x 48 pixels of 3 bytes, rows of 192 bytes.
test "$(stat -c %s "$scratch/grey.bmp")" -eq $((58 + 192 * 48))
# Every pixel grey: blue, green and red equal.
od -An -v -tu1 -j58 -w3 "$scratch/grey.bmp" | awk '$1 != $2 || $2 != $3 { bad = 1 } END { exit bad }'

# 2. The Debian package, unpacked and run where it landed.
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/packages/hueframe_1.0.0_*.deb)
dpkg-deb -f "$deb" Version | grep -qx 1.0.0
# The PNG and GIF libraries are opened when a picture needs them, so the
# package must name them itself: they are not among the linked libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libjpeg62-turbo libpng16-16 libgif7; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || { echo "Depends lacks $package: $depends"; exit 1; }
done
dpkg -x "$deb" "$scratch/root"
program="$scratch/root/opt/hueframe/bin"
"$build/tools/make_picture" 320 200 "$program/Temp/Temp.jpg" 90
"$program/hueframe"
test -f "$program/Temp/Temp_mono.jpg"
test ! -e "$program/Temp/Temp.bmp"
"$build/tools/make_picture" --info "$program/Temp/Temp_mono.jpg" | grep -q "^629 x 561"
echo "package test passed"
