#!/bin/sh
# Runs a command with a network of its own (loopback only, so a fake daemon can own port 1729)
# and a /tmp of its own (so the single-instance socket never meets a real Vemlo). Started under
# `unshare -n -m`, or `unshare -r -n -m` for a user who is not root: every step below works as the
# root of a user namespace too. The X server's socket folder, and the folders named in
# $VEMLO_SANDBOX_KEEP (colon-separated) when they lie under /tmp, stay reachable at their paths.
set -eu
ip link set lo up
mount --make-rprivate /
mkdir -p /mnt
mount --bind /tmp /mnt
mount -t tmpfs -o mode=1777 tmpfs /tmp
keep() {
  case "$1" in
    /tmp/*)
      rel=${1#/tmp/}
      [ -e "/mnt/$rel" ] || return 0
      mkdir -p "/tmp/$rel"
      mount --bind "/mnt/$rel" "/tmp/$rel"
      ;;
  esac
}
keep /tmp/.X11-unix
old_ifs=$IFS
IFS=:
for folder in ${VEMLO_SANDBOX_KEEP:-}; do keep "$folder"; done
IFS=$old_ifs
umount -l /mnt
exec "$@"
