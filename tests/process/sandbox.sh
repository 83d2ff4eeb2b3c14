#!/bin/sh
# Runs a command with a network of its own (loopback only, so a fake daemon can own port 1729)
# and a /tmp of its own (so the single-instance socket never meets a real Vemlo), keeping the X
# server's socket reachable. Started under `unshare -n -m`; $VEMLO_SANDBOX_KEEP is a folder
# outside /tmp that the X socket folder is parked in while /tmp is replaced.
set -eu
ip link set lo up
mount --make-rprivate /
if [ -d /tmp/.X11-unix ]; then
  mkdir -p "$VEMLO_SANDBOX_KEEP/x11"
  mount --bind /tmp/.X11-unix "$VEMLO_SANDBOX_KEEP/x11"
fi
mount -t tmpfs -o mode=1777 tmpfs /tmp
if [ -d "$VEMLO_SANDBOX_KEEP/x11" ]; then
  mkdir -p /tmp/.X11-unix
  mount --move "$VEMLO_SANDBOX_KEEP/x11" /tmp/.X11-unix
fi
exec "$@"
