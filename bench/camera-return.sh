#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# How long `zav-videocamera --spy --wait-for-camera` takes to watch again after its camera
# comes back. Runs as root beside the virtual camera (vivid), so inside the device VM:
#
#   ../shared/tools/v4l2vm/run -- bench/camera-return.sh [BUILD_DIR] [RUNS]
#
#   BUILD_DIR  the build tree with app/zav-videocamera (default build)
#   RUNS       unplug and plug-back cycles (default 5); each one and the median are printed
#
# Each cycle unplugs the camera with vivid's own "disconnect" control (a handle held open
# keeps it unplugged, as a real unplug does), waits for the program's "Lost" line, unloads
# vivid and loads it again. The kernel makes /dev/video0 while modprobe runs; the time is
# taken from modprobe's return (the node is there) and from its start (the upper bound) to
# the moment the program's "is back" line is read: the camera is open again and has its
# controls. Its first picture follows one frame period later.
set -eu

build=${1:-build}
runs=${2:-5}
program=$build/app/zav-videocamera
node=/dev/video0
read -r -a vividOptions <<<"${V4L2VM_VIVID_OPTS:-n_devs=1 node_types=0x1 num_inputs=1 input_types=0x0 vid_cap_nr=0}"

if [ ! -x "$program" ]; then
  echo "Build zav-videocamera in $build first." >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ] || [ ! -e "$node" ]; then
  echo "Run this as root beside vivid as $node, e.g. in the device VM." >&2
  exit 1
fi

folder=$(mktemp -d)
home=$(mktemp -d)
trap 'kill "$SPY_PID" 2>/dev/null || true; rm -rf "$folder" "$home"' EXIT

now() { date +%s%N; }

# Reads the program's lines until one starts with $1 (at most 60 s); prints the time it came.
waitFor() {
  local line
  while IFS= read -r -t 60 line <&"${SPY[0]}"; do
    case $line in
    "$1"*)
      now
      return 0
      ;;
    esac
  done
  echo "no line starting with \"$1\"" >&2
  return 1
}

# A settings file of its own, so the user's stored controls and choices stay out of it.
coproc SPY {
  HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=offscreen \
    exec "$program" --spy --path "$folder" --wait-for-camera 2>&1
}
waitFor "Watching $node" >/dev/null

afterLoad=()
afterStart=()
for ((run = 1; run <= runs; run++)); do
  exec 3<>"$node"
  v4l2-ctl -d "$node" -c disconnect=1
  waitFor "Lost $node" >/dev/null
  exec 3>&-
  modprobe -r vivid
  started=$(now)
  modprobe vivid "${vividOptions[@]}"
  loaded=$(now)
  back=$(waitFor "$node is back")
  afterLoad+=($(((back - loaded) / 1000000)))
  afterStart+=($(((back - started) / 1000000)))
  echo "run $run: watching again ${afterLoad[-1]} ms after modprobe returned, ${afterStart[-1]} ms after it started"
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "median of $runs: $(median "${afterLoad[@]}") ms after modprobe returned, $(median "${afterStart[@]}") ms after it started"
