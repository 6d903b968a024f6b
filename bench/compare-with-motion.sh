#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# CPU time (user + system) per frame of `zav-videocamera --spy` on the benchmark clips, and,
# when Debian's motion daemon is installed, of motion reading the same clips at its default
# settings with pictures on motion. motion is not a dependency of the project: install it
# (apt-get install motion) only to compare.
#
# usage: bench/compare-with-motion.sh [BUILD_DIR] [RUNS] [MOTION_SECONDS]
#   BUILD_DIR       the build tree with app/zav-videocamera (default build); the clips are
#                   bench/clips in it, made with ffmpeg where missing, as zav_bench makes them
#   RUNS            runs per clip and program; the median is reported (default 3)
#   MOTION_SECONDS  how long motion is measured in its steady state per run (default 60)
#
# Our program analyses a file as fast as it can, so it is timed whole with /usr/bin/time
# (its start included). motion replays a file at its configured frame rate: it runs at 25
# frames per second, reading (netcam capture_rate) and analysing (framerate) every frame,
# and its CPU time is taken from /proc over MOTION_SECONDS after a settling time.
set -eu

build=${1:-build}
runs=${2:-3}
motionSeconds=${3:-60}
rate=25
program=$build/app/zav-videocamera
clips=$build/bench/clips

if [ ! -x "$program" ]; then
  echo "Build zav-videocamera in $build first." >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is missing (Debian package time)." >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

frameCount() {
  ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$1"
}

# ms per frame, system ms per frame and minor page faults per frame of one spy run.
spyRun() {
  local clip=$1 frames=$2 out
  out=$(mktemp -d "$work/spy.XXXX")
  QT_QPA_PLATFORM=offscreen /usr/bin/time -o "$out.time" -f "%U %S %R" \
    "$program" --spy --source "$clip" --path "$out" > /dev/null 2>&1
  awk -v n="$frames" '{ printf "%.3f %.3f %.1f\n", ($1 + $2) * 1000 / n, $2 * 1000 / n, $3 / n }' \
    "$out.time"
  rm -rf "$out" "$out.time"
}

# ms per frame and system ms per frame of motion over motionSeconds at $rate frames a second.
motionRun() {
  local clip=$1 size=$2 conf=$work/motion.conf pid u1 s1 u2 s2 ticks
  mkdir -p "$work/motion-pictures"
  sed -e "s|^log_file .*|log_file $work/motion.log|" \
    -e "s|^target_dir .*|target_dir $work/motion-pictures|" \
    -e "s|^video_device .*|netcam_url file://$(realpath "$clip")\nnetcam_params capture_rate=$rate|" \
    -e "s|^width .*|width ${size%x*}|" -e "s|^height .*|height ${size#*x}|" \
    -e "s|^framerate .*|framerate $rate|" \
    -e "s|^picture_output .*|picture_output on|" -e "s|^movie_output .*|movie_output off|" \
    -e "s|^webcontrol_port .*|webcontrol_port 0|" -e "s|^stream_port .*|stream_port 0|" \
    /etc/motion/motion.conf > "$conf"
  motion -n -c "$conf" > /dev/null 2>&1 &
  pid=$!
  sleep 8
  read -r u1 s1 <<< "$(awk '{ print $14, $15 }' "/proc/$pid/stat")"
  sleep "$motionSeconds"
  read -r u2 s2 <<< "$(awk '{ print $14, $15 }' "/proc/$pid/stat")"
  kill -INT "$pid"
  wait "$pid" || true
  rm -rf "$work/motion-pictures"
  ticks=$(getconf CLK_TCK)
  awk -v u=$((u2 - u1)) -v s=$((s2 - s1)) -v t="$ticks" -v n=$((motionSeconds * rate)) \
    'BEGIN { printf "%.3f %.3f\n", (u + s) * 1000 / t / n, s * 1000 / t / n }'
}

haveMotion=false
if command -v motion > /dev/null && [ -f /etc/motion/motion.conf ]; then
  haveMotion=true
else
  echo "motion is not installed: only zav-videocamera is measured." >&2
fi

printf "%-10s %8s %8s %8s" size "ms/frame" "sys ms" "faults"
$haveMotion && printf " %14s %8s" "motion ms/frame" ratio
printf "\n"
for size in 640x480 768x576 1280x720; do
  clip=$clips/clip_$size.avi
  if [ ! -f "$clip" ]; then
    # The clip zav_bench makes on its first run.
    mkdir -p "$clips"
    ffmpeg -v error -y -stream_loop 1 -i /usr/share/doc/opencv-doc/examples/data/vtest.avi \
      -vf "scale=${size%x*}:${size#*x}:flags=bicubic,format=yuvj420p" -c:v mjpeg -q:v 3 -an \
      "$clip.part.avi" && mv "$clip.part.avi" "$clip"
  fi
  frames=$(frameCount "$clip")
  : > "$work/spy"
  for _ in $(seq "$runs"); do spyRun "$clip" "$frames" >> "$work/spy"; done
  ours=$(awk '{ print $1 }' "$work/spy" | median)
  system=$(awk '{ print $2 }' "$work/spy" | median)
  faults=$(awk '{ print $3 }' "$work/spy" | median)
  printf "%-10s %8.2f %8.3f %8.1f" "$size" "$ours" "$system" "$faults"
  if $haveMotion; then
    : > "$work/motion"
    for _ in $(seq "$runs"); do motionRun "$clip" "$size" >> "$work/motion"; done
    theirs=$(awk '{ print $1 }' "$work/motion" | median)
    printf " %14.2f %8.2f" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
  fi
  printf "\n"
done
