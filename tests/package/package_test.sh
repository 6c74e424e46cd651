#!/usr/bin/env bash
# The installed tree and the Debian packages, as their users meet them, with
# this machine's packages, users and groups left alone.
#   package_test.sh BUILD_DIR SOURCE_DIR
# 1. `cmake --install` of the build into a scratch prefix, then moved: the
#    program folder, the link to it on PATH, and consumers of the CMake
#    package, of hueframe.pc and of the encoder's C interface built against
#    the moved tree.
# 2. The Debian packages, built by dpkg-buildpackage in two clean copies of
#    the sources at different paths: byte for byte the same; lintian finds no
#    error and no warning; their fields, files and dependencies.
# 3. Their autopkgtest (debian/tests: installed, used as a member of the group
#    hueframe and as a user outside it, consumers built against /usr,
#    removed, purged) in a throwaway root over this machine's
#    (throwaway_root.sh). Where the machine cannot make one, the test says
#    why and ends as skipped (77) after the first two parts.
# Throughout: this machine's dpkg database and log, users and groups are
# compared before and after, and any difference fails the test.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
here=$source/tests/package
# shellcheck source=../../scripts/setup.sh
source "$source/scripts/setup.sh"
scratch=$(mktemp -d)

fail() {
    echo "package test: $*" >&2
    exit 1
}

# What the machine's own state is made of: none of it may change.
host_state=(/var/lib/dpkg/status /var/log/dpkg.log /etc/passwd /etc/group /etc/shadow
            /etc/gshadow /usr/lib/hueframe /usr/bin/hueframe /var/lib/hueframe)
host_snapshot() {
    local file
    for file in "${host_state[@]}"; do
        if [ -e "$file" ] || [ -L "$file" ]; then
            echo "$file $(stat -c '%F %s %Y' "$file") $(sha256sum <"$file" 2>/dev/null || echo -)"
        else
            echo "$file absent"
        fi
    done
}
host_snapshot >"$scratch/host.before"
host_unchanged() {
    host_snapshot >"$scratch/host.after"
    diff "$scratch/host.before" "$scratch/host.after" >&2 && return 0
    echo "package test: this machine's packages, users or groups changed during the test" >&2
    return 1
}
cleanup() {
    local status=$?
    host_unchanged || status=1
    rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
make_picture=$build/tools/make_picture

# Whether part 3 can run here, asked first so that a machine that cannot says
# so at once.
root_status=0
root_reason=$("$here/throwaway_root.sh" -- true 2>&1) || root_status=$?
[ "$root_status" -eq 0 ] || [ "$root_status" -eq 77 ] || fail "throwaway root: $root_reason"

# ---------------------------------------------------------------------------
# 1. The installed tree, moved after its installation

cmake --install "$build" --prefix "$scratch/installed" >/dev/null
prefix=$scratch/moved
mv "$scratch/installed" "$prefix"
program=$prefix/lib/hueframe
test -x "$program/hueframe" || fail "no $program/hueframe"
[ "$(stat -c %a "$program/Kestojpg.so")" = 644 ] || fail "Kestojpg.so is not 0644"
test -d "$program/Temp" -a ! -L "$program/Temp" || fail "no work folder $program/Temp"
[ "$(readlink "$prefix/bin/hueframe")" = ../lib/hueframe/hueframe ] || fail "bin/hueframe's link"
gzip -t "$prefix/share/man/man1/hueframe.1.gz"
! grep -rq --include='*.cmake' -e -Werror "$prefix"/lib*/ ||
    fail "the CMake package carries the build's warning policy"
# Started through the link on PATH, it works in the folder of the executable.
"$make_picture" 320 200 "$program/Temp/Temp.jpg" 90
(cd "$scratch" && PATH=$prefix/bin:$PATH hueframe) || fail "the installed converter failed"
"$make_picture" --info "$program/Temp/Temp_mono.jpg" | grep -q "^629 x 561" || fail "no output"
test ! -e "$program/Temp/Temp.bmp" || fail "Temp.bmp left behind"
[ "$("$prefix/bin/hueframe" --version)" = "hueframe $version" ] || fail "--version"
pc_file=$(find "$prefix" -name hueframe.pc)
"$here/consumers.sh" "$prefix" "$(dirname "$pc_file")" "$program" "$scratch/tree" "$version"

# ---------------------------------------------------------------------------
# 2. The Debian packages

# A clean copy of the sources (what git tracks or would, without build
# folders), built as a package.
copy_sources() {
    mkdir -p "$1"
    if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$source" ls-files -co --exclude-standard -z | (cd "$source" && tar --null -T - -cf -) |
            tar -xf - -C "$1"
    else
        tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$1"
    fi
}
build_packages() {
    copy_sources "$1"
    (cd "$1" && DEB_BUILD_OPTIONS="parallel=$(hueframe_jobs)" dpkg-buildpackage -us -uc -b \
        >"$1.log" 2>&1) || { tail -40 "$1.log" >&2; fail "dpkg-buildpackage in $1"; }
}
build_packages "$scratch/one/hueframe"
build_packages "$scratch/second-build/elsewhere/hueframe"
debs=()
for deb in "$scratch"/one/*.deb; do
    debs+=("$deb")
    cmp "$deb" "$scratch/second-build/elsewhere/$(basename "$deb")" ||
        fail "two builds give different $(basename "$deb")"
done
deb=$(ls "$scratch"/one/hueframe_"$version"-*_amd64.deb)
deb_dev=$(ls "$scratch"/one/hueframe-dev_"$version"-*_amd64.deb)
deb_dbgsym=$(ls "$scratch"/one/hueframe-dbgsym_"$version"-*_amd64.deb)
echo "packages, the same from both builds: ${debs[*]##*/}"

lintian_log=$scratch/lintian.log
lintian_status=0
lintian --fail-on error,warning --display-info "$scratch"/one/*.changes >"$lintian_log" 2>&1 ||
    lintian_status=$?
echo "lintian on the .changes:"
grep -v 'running with root privileges' "$lintian_log" || echo "  no tags"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (status $lintian_status)"
! grep -qE '^[EW]: ' "$lintian_log" || fail "lintian reports errors or warnings"

for package in "$deb" "$deb_dev"; do
    dpkg-deb -f "$package" Version | grep -qx "$version-[0-9]*" || fail "$package's version"
    dpkg-deb -I "$package" md5sums >/dev/null || fail "$package has no md5sums"
    # Owned by root, directories and executables 0755, everything else 0644.
    dpkg-deb -c "$package" | awk '
        $2 != "root/root" { print "owner: " $0; bad = 1 }
        /^d/ && $1 != "drwxr-xr-x" { print "folder: " $0; bad = 1 }
        /^-/ && $1 != "-rw-r--r--" && $6 != "./usr/lib/hueframe/hueframe" { print "file: " $0; bad = 1 }
        $6 !~ /^\.\/usr\// && $6 != "./" { print "outside /usr: " $0; bad = 1 }
        END { exit bad }' || fail "$package's files"
done
[ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || fail "hueframe is not Multi-Arch: foreign"
[ "$(dpkg-deb -f "$deb_dev" Multi-Arch)" = same ] || fail "hueframe-dev is not Multi-Arch: same"
# Every library the converter and the encoder link or open, with the lowest
# version that has what they use.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libjpeg62-turbo libpng16-16 libgif7; do
    [[ ", $depends," == *", $needed (>= "* ]] || fail "hueframe's Depends lacks $needed (>= ...): $depends"
done
[[ ", $depends," == *", adduser,"* ]] || fail "hueframe's Depends lacks adduser: $depends"
depends=$(dpkg-deb -f "$deb_dev" Depends)
for needed in libjpeg-dev libpng-dev libgif-dev; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "hueframe-dev's Depends lacks $needed: $depends"
done
listing=$(dpkg-deb -c "$deb")
grep -q ' ./usr/bin/hueframe -> ../lib/hueframe/hueframe$' <<<"$listing" || fail "/usr/bin/hueframe"
grep -q ' ./usr/lib/hueframe/Temp -> /var/lib/hueframe/Temp$' <<<"$listing" || fail "Temp's link"

# What is linked in is declared; the debug symbols are those of both binaries.
unpacked=$scratch/unpacked
dpkg -x "$deb" "$unpacked"
dpkg -x "$deb_dbgsym" "$unpacked"
declared=$(dpkg-deb -f "$deb" Static-Built-Using)
for binary in "$unpacked/usr/lib/hueframe/hueframe" "$unpacked/usr/lib/hueframe/Kestojpg.so"; do
    if readelf -d "$binary" | grep -q 'NEEDED.*libstdc++'; then
        [ -z "$declared" ] || fail "$binary links the C++ runtime, yet Static-Built-Using is set"
    else
        [[ "$declared" == *"gcc-"*" (= "* ]] ||
            fail "$binary has the C++ runtime linked in, not declared: '$declared'"
    fi
    id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: //p')
    test -f "$unpacked/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ||
        fail "hueframe-dbgsym has no debug symbols for $binary"
done
[ -z "$(dpkg-deb -f "$deb_dbgsym" Static-Built-Using)" ] || fail "hueframe-dbgsym's Static-Built-Using"

# ---------------------------------------------------------------------------
# 3. Installed, used, removed and purged, in a throwaway root

if [ "$root_status" -eq 77 ]; then
    echo "package test: $root_reason"
    echo "package test: the autopkgtest was not run: skipped"
    exit 77
fi
# Its own root is thrown away after it, so what breaks the testbed may run.
"$here/throwaway_root.sh" --bind "$scratch" -- autopkgtest --no-built-binaries \
    --ignore-restrictions=breaks-testbed "$deb" "$deb_dev" "$scratch/one/hueframe" -- null \
    >"$scratch/autopkgtest.log" 2>&1 || {
    cat "$scratch/autopkgtest.log" >&2
    fail "autopkgtest"
}
sed -n '/@@@@ summary/,/^autopkgtest \[.*\]: [^@]/p' "$scratch/autopkgtest.log" | grep -v '^autopkgtest \['
echo "package test passed"
