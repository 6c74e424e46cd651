#!/usr/bin/env bash
# The installed tree and the Debian packages, as their users meet them.
#   package_test.sh BUILD_DIR SOURCE_DIR
# 1. `cmake --install` of the build into a scratch prefix: the program folder,
#    the link to it on PATH, and consumers of the CMake package, of
#    hueframe.pc and of the encoder's C interface built against it.
# 2. The Debian packages, built with the deb preset's settings in a build
#    folder of their own: lintian finds no error and no warning; their files,
#    permissions, fields and version.
# 3. Run as root: the packages installed, the converter run through
#    /usr/bin/hueframe by a user outside and inside the group hueframe, the
#    consumers built against /usr, then `dpkg -r` and `dpkg --purge`, each
#    leaving nothing behind. Skipped, saying so, where a hueframe package is
#    installed already: it is not this test's to remove.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
cleanup_steps=()
cleanup() {
    local step
    for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "package test: $*" >&2
    exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
make_picture=$build/tools/make_picture

# A 64 x 48 24-bit BMP (58-byte header, rows of 192 bytes) whose every pixel
# is grey: blue, green and red equal.
check_grey_bmp() {
    test "$(stat -c %s "$1")" -eq $((58 + 192 * 48)) || fail "$1 has the wrong size"
    od -An -v -tu1 -j58 -w3 "$1" | awk '$1 != $2 || $2 != $3 { bad = 1 } END { exit bad }' ||
        fail "$1 is not grey"
}

# Builds the three consumers against what is installed under a prefix and
# runs them: PREFIX PKG_CONFIG_DIR PROGRAM_DIR NAME.
check_consumers() {
    local prefix=$1 pc_dir=$2 program_dir=$3 out=$scratch/$4
    mkdir -p "$out"
    cmake -S "$source/tests/package/consumer" -B "$out/cmake" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$out/cmake" >/dev/null
    "$out/cmake/consumer" "$out/cmake.bmp"
    check_grey_bmp "$out/cmake.bmp"

    local pc=(env PKG_CONFIG_PATH="$pc_dir" pkg-config)
    [ "$("${pc[@]}" --modversion hueframe)" = "$version" ] || fail "hueframe.pc's version"
    [ "$("${pc[@]}" --variable=programdir hueframe)" = "$program_dir" ] ||
        fail "hueframe.pc's programdir: $("${pc[@]}" --variable=programdir hueframe)"
    # shellcheck disable=SC2046
    g++ -std=c++20 -o "$out/pc_consumer" "$source/tests/package/consumer/main.cpp" \
        $("${pc[@]}" --cflags --libs hueframe)
    "$out/pc_consumer" "$out/pc.bmp"
    check_grey_bmp "$out/pc.bmp"
    # shellcheck disable=SC2046
    gcc -std=gnu17 -Wall -Wextra -Werror -o "$out/encode" "$source/tests/package/consumer/encode.c" \
        $("${pc[@]}" --cflags hueframe) -ldl
    "$out/encode" "$program_dir/Kestojpg.so" "$out/pc.bmp" "$out/pc.jpg"
    "$make_picture" --info "$out/pc.jpg" | grep -q "^64 x 48" || fail "the C consumer's JPEG"
}

# Drops a picture into a work folder, runs a converter and checks the output.
check_run() {
    local work=$1
    shift
    "$make_picture" 320 200 "$work/Temp.jpg" 90
    rm -f "$work/Temp_mono.jpg"
    "$@"
    "$make_picture" --info "$work/Temp_mono.jpg" | grep -q "^629 x 561" || fail "no output of $*"
    test ! -e "$work/Temp.bmp" || fail "$work/Temp.bmp left behind"
}

# ---------------------------------------------------------------------------
# 1. The installed tree

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
program=$prefix/lib/hueframe
test -x "$program/hueframe" || fail "no $program/hueframe"
[ "$(stat -c %a "$program/Kestojpg.so")" = 644 ] || fail "Kestojpg.so is not 0644"
test -d "$program/Temp" -a ! -L "$program/Temp" || fail "no work folder $program/Temp"
[ "$(readlink "$prefix/bin/hueframe")" = ../lib/hueframe/hueframe ] || fail "bin/hueframe's link"
gzip -t "$prefix/share/man/man1/hueframe.1.gz"
test -f "$prefix/include/hueframe/surfaces/cDIBSection.h" || fail "no headers"
test -f "$prefix/include/hueframe/encoder/Kestojpg.h" || fail "no Kestojpg.h"
for internal in winapi/posix winapi/win32 winapi/window.h runtime/posix runtime/win32 \
    runtime/runtime.h runtime/picture_source.h runtime/saved_bmp.h base effects/grey_kernels.h; do
    test ! -e "$prefix/include/hueframe/$internal" || fail "an internal header installed: $internal"
done
# Started through the link on PATH, it works in the folder of the executable.
(cd "$scratch" && PATH=$prefix/bin:$PATH check_run "$program/Temp" hueframe)
[ "$("$prefix/bin/hueframe" --version)" = "hueframe $version" ] || fail "--version"
pc_file=$(find "$prefix" -name hueframe.pc)
check_consumers "$prefix" "$(dirname "$pc_file")" "$program" tree

# ---------------------------------------------------------------------------
# 2. The Debian packages

deb_build=$build/deb-package
cmake -S "$source" --preset deb -B "$deb_build" >/dev/null
cmake --build "$deb_build" --parallel "$(nproc)" >/dev/null
rm -rf "$deb_build/packages"
(cd "$deb_build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$deb_build"/packages/hueframe_"$version"-*_amd64.deb)
deb_dev=$(ls "$deb_build"/packages/hueframe-dev_"$version"-*_amd64.deb)

lintian_log=$scratch/lintian.log
lintian_status=0
lintian --fail-on error,warning --display-info "$deb" "$deb_dev" >"$lintian_log" 2>&1 ||
    lintian_status=$?
echo "lintian on $(basename "$deb") and $(basename "$deb_dev"):"
grep -v 'running with root privileges' "$lintian_log" || echo "  no tags"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (status $lintian_status)"
grep -qE '^[EW]: ' "$lintian_log" && fail "lintian reports errors or warnings"

for package in "$deb" "$deb_dev"; do
    dpkg-deb -f "$package" Version | grep -qx "$version-[0-9]*" || fail "$package's version"
    dpkg-deb -I "$package" md5sums >/dev/null || fail "$package has no md5sums"
    # Owned by root, directories and executables 0755, everything else 0644.
    dpkg-deb -c "$package" | awk '
        $2 != "root/root" { print "owner: " $0; bad = 1 }
        /^d/ && $1 != "drwxr-xr-x" { print "folder: " $0; bad = 1 }
        /^-/ && $1 != "-rw-r--r--" && $6 != "./usr/lib/hueframe/hueframe" { print "file: " $0; bad = 1 }
        $6 !~ /^\.\/usr\// { print "outside /usr: " $0; bad = 1 }
        END { exit bad }' || fail "$package's files"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libjpeg62-turbo libpng16-16 libgif7 adduser; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "hueframe's Depends lacks $needed: $depends"
done
depends=$(dpkg-deb -f "$deb_dev" Depends)
for needed in libjpeg62-turbo-dev libpng16-16 libgif7; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "hueframe-dev's Depends lacks $needed: $depends"
done
listing=$(dpkg-deb -c "$deb")
grep -q ' ./usr/bin/hueframe -> ../lib/hueframe/hueframe$' <<<"$listing" || fail "/usr/bin/hueframe"
grep -q ' ./usr/lib/hueframe/Temp -> /var/lib/hueframe/Temp$' <<<"$listing" || fail "Temp's link"
grep -q '^-rwxr-xr-x .* ./usr/lib/hueframe/hueframe$' <<<"$listing" || fail "the executable"
listing=$(dpkg-deb -c "$deb_dev")
grep -q ' ./usr/include/hueframe/encoder/Kestojpg.h$' <<<"$listing" || fail "Kestojpg.h"

# What dpkg installs: hardened, stripped binaries and libraries without debug
# information.
unpacked=$scratch/unpacked
dpkg -x "$deb" "$unpacked"
dpkg -x "$deb_dev" "$unpacked"
[ "$("$unpacked/usr/lib/hueframe/hueframe" --version)" = "hueframe $version" ] || fail "--version"
for binary in "$unpacked/usr/lib/hueframe/hueframe" "$unpacked/usr/lib/hueframe/Kestojpg.so"; do
    grep -q 'FLAGS.*BIND_NOW' <<<"$(readelf -d "$binary")" || fail "$binary: not linked -z now"
    grep -q GNU_RELRO <<<"$(readelf -lW "$binary")" || fail "$binary has no RELRO"
    grep -qE '\.(debug_|symtab)' <<<"$(readelf -SW "$binary")" && fail "$binary is not stripped"
done
grep -q '_chk@' <<<"$(readelf --dyn-syms -W "$unpacked/usr/lib/hueframe/hueframe")" ||
    fail "the converter calls no fortified function"
for archive in "$unpacked"/usr/lib/*/libhueframe_*.a; do
    grep -q '\.debug_' <<<"$(readelf -SW "$archive")" && fail "$archive keeps debug information"
done

# ---------------------------------------------------------------------------
# 3. Installed, used, removed and purged

if [ "$(id -u)" -ne 0 ]; then
    echo "package test: not root, so the packages were not installed"
    echo "package test passed"
    exit 0
fi
# Developers' test runs on one machine take turns here.
exec 9>/run/lock/hueframe-package-test.lock
flock -w 600 9 || fail "another package test holds its lock"
installed=$(dpkg-query -W -f='${Status}\n' hueframe hueframe-dev 2>/dev/null || true)
if grep -q ' installed$' <<<"$installed"; then
    echo "package test: a hueframe package is installed on this machine; it was left alone and"
    echo "the install, remove and purge checks were skipped"
    echo "package test passed"
    exit 0
fi
had_group=false
getent group hueframe >/dev/null && had_group=true
cleanup_steps+=("dpkg --purge hueframe hueframe-dev >/dev/null 2>&1")
$had_group || cleanup_steps+=("groupdel hueframe 2>/dev/null")

# dpkg refuses at once while another program holds its lock: wait for it.
dpkg_waiting() {
    local attempt output
    for attempt in $(seq 60); do
        if output=$(dpkg "$@" 2>&1); then return 0; fi
        grep -q 'lock' <<<"$output" || { echo "$output" >&2; return 1; }
        sleep 5
    done
    echo "$output" >&2
    return 1
}
dpkg_waiting -i "$deb" "$deb_dev" || fail "dpkg -i failed"

work=/var/lib/hueframe/Temp
getent group hueframe >/dev/null || fail "no group hueframe"
[ "$(stat -c '%U:%G %a' "$work")" = "root:hueframe 2775" ] ||
    fail "$work is $(stat -c '%U:%G %a' "$work")"
[ "$(hueframe --version)" = "hueframe $version" ] || fail "hueframe on PATH"
grep -qx "  /usr/lib/hueframe" <<<"$(hueframe --help)" || fail "--help does not name /usr/lib/hueframe"
# A calling program's user outside the group cannot write there: status 6.
"$make_picture" 320 200 "$work/Temp.jpg" 90
status=0
(cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/hueframe 2>/dev/null) ||
    status=$?
[ "$status" -eq 6 ] || fail "outside the group hueframe exits $status, not 6"
# Inside it, the same user converts, and the output keeps the group.
check_run "$work" setpriv --reuid=nobody --regid=nogroup --groups="$(getent group hueframe |
    cut -d: -f3)" /usr/bin/hueframe
[ "$(stat -c %G "$work/Temp_mono.jpg")" = hueframe ] || fail "the output is not the group's"
check_consumers /usr /usr/lib/x86_64-linux-gnu/pkgconfig /usr/lib/hueframe system

dpkg_waiting -r hueframe hueframe-dev || fail "dpkg -r failed"
for gone in /usr/lib/hueframe /usr/bin/hueframe /usr/include/hueframe \
    /usr/share/man/man1/hueframe.1.gz /usr/lib/x86_64-linux-gnu/pkgconfig/hueframe.pc; do
    test ! -e "$gone" -a ! -L "$gone" || fail "dpkg -r left $gone"
done
test -f "$work/Temp_mono.jpg" || fail "dpkg -r removed the work folder's files"
dpkg_waiting --purge hueframe hueframe-dev || fail "dpkg --purge failed"
test ! -e /var/lib/hueframe || fail "dpkg --purge left /var/lib/hueframe"
echo "package test passed"
