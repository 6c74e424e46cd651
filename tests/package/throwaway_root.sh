#!/usr/bin/env bash
# Runs a command as root in a throwaway root made from this machine's own:
# a private mount namespace (and process namespace) in which an overlay of /
# takes every change into a tmpfs, chrooted into. Packages installed and
# removed there, users and groups made there, end with the command: the
# machine's /usr, /var/lib, /etc and dpkg database never see them.
#   throwaway_root.sh [--bind DIR]... -- COMMAND [ARG]...
# Each DIR is bound in at its own path, writable: the one way out. Exits 77,
# saying why, where the machine cannot make such a root.
set -euo pipefail
cannot() {
    echo "throwaway root: $*" >&2
    exit 77
}

if [ "${HUEFRAME_THROWAWAY_ROOT:-}" != inside ]; then
    [ "$(id -u)" -eq 0 ] || cannot "needs root (a mount namespace, an overlay mount, dpkg inside)"
    command -v unshare >/dev/null || cannot "no unshare (util-linux)"
    grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
        cannot "this kernel has no overlayfs"
    namespaces=(unshare --mount --pid --fork --propagation private --)
    "${namespaces[@]}" true 2>/dev/null || cannot "cannot make a mount and process namespace"
    # The layers' tmpfs is mounted on a folder of the machine's, seen only in
    # the namespace; the folder goes once the namespace has gone.
    layers=$(mktemp -d /tmp/hueframe-root.XXXXXX)
    status=0
    HUEFRAME_THROWAWAY_ROOT=inside HUEFRAME_THROWAWAY_LAYERS=$layers "${namespaces[@]}" "$0" "$@" ||
        status=$?
    rmdir "$layers"
    exit "$status"
fi

binds=()
while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    [ "$1" = --bind ] || { echo "throwaway root: unknown option $1" >&2; exit 2; }
    binds+=("$(realpath "$2")")
    shift 2
done
shift
[ "$#" -gt 0 ] || { echo "throwaway root: no command" >&2; exit 2; }

# The overlay's lower layer is the root file system as it stands (mounts
# under it, such as /proc or a separate /home, are not part of it).
layers=$HUEFRAME_THROWAWAY_LAYERS
mount -t tmpfs -o mode=0755 hueframe-root "$layers" || cannot "cannot mount a tmpfs"
mkdir "$layers/upper" "$layers/work" "$layers/root"
root=$layers/root
mount -t overlay hueframe-root -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" \
    "$root" || cannot "cannot mount an overlay of /"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for dir in "${binds[@]}"; do
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
done
exec chroot "$root" /usr/bin/env -u HUEFRAME_THROWAWAY_ROOT -u HUEFRAME_THROWAWAY_LAYERS "$@"
