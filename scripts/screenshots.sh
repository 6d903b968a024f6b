#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Takes the README's screenshots (doc/screenshots/*.png) of the program as
# built in a build tree; it builds nothing itself.
#
# A build machine has no camera, so the program runs in the device VM
# (../shared/tools/v4l2vm), whose /dev/video0 is the kernel's virtual camera,
# on a virtual X server. xdotool types and clicks as a user would, and
# ImageMagick's import grabs the windows as 8-bit palette PNGs.
#
# Usage: scripts/screenshots.sh [build-dir]     (default: build)
# Needs: xvfb, xdotool, imagemagick (scripts/setup-debian.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

out=doc/screenshots

log() { echo "screenshots: $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}

if [ "${1:-}" != --inside-vm ]; then
  build=${1:-build}
  program="$build/app/zav-videocamera"
  [ -x "$program" ] || fail "no $program: build the program first"
  vm=../shared/tools/v4l2vm/run
  [ -x "$vm" ] || fail "the device VM ($vm) is not beside the project"
  for tool in xvfb-run xdotool import mogrify identify; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup-debian.sh"
  done
  mkdir -p "$out"
  # The VM shares the current folder, so the pictures land in $out here.
  exec "$vm" --setup --timeout 900 -- \
    xvfb-run -a -s "-screen 0 1024x768x24" scripts/screenshots.sh --inside-vm "$program"
fi

# --- In the VM, on the virtual X server ----------------------------------------
program=$2
# The VM's root file system is a throw-away overlay; refuse to scribble on a real one.
[ -d /run/v4l2vm ] || fail "--inside-vm runs only in the device VM"
[ -n "${DISPLAY:-}" ] || fail "no X server"

# A fresh user with the settings the pictures show: motion detection with its
# markers on, the camera's VGA mode (its largest would crawl in the emulated VM).
export HOME=/home/zav
export XDG_CONFIG_HOME=$HOME/.config
saved=$HOME/Videos/zav-videocamera
mkdir -p "$XDG_CONFIG_HOME/zav" "$saved"
cat >"$XDG_CONFIG_HOME/zav/zav-videocamera.conf" <<EOF
[General]
save_path=$saved/
recorded_video_size=@Size(640 480)
zoom_original=true
motion_detection=true
show_global_marker=true
show_component_markers=true
detection_threshold=30
EOF
# A bare X server has no desktop, so Qt would look for icons in hicolor only;
# show them as on a GNOME-like desktop, from the Adwaita theme the package recommends.
export XDG_CURRENT_DESKTOP=GNOME
# The test pattern drifts to the right, so that there is motion to mark.
v4l2-ctl -d /dev/video0 -c horizontal_movement=4

scratch=$(mktemp -d)
program_pid=
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds;
# fails (and so ends the script) after SECONDS.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      log "FAIL: no $what after $limit s"
      import -window root "$out/failed-here.png" || true
      return 1
    fi
    sleep 0.3
  done
}

# window_id NAME: the visible window whose title is exactly NAME, if any.
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
window_shown() { [ -n "$(window_id "$1")" ]; }
window_gone() { [ -z "$(window_id "$1")" ]; }

# geometry ID: sets w and h to the size of window ID.
w=0
h=0
geometry() {
  local key value
  while IFS='=' read -r key value; do
    case $key in
      WIDTH) w=$value ;;
      HEIGHT) h=$value ;;
    esac
  done <<<"$(xdotool getwindowgeometry --shell "$1")"
}

# grab ID FILE: a window as an 8-bit palette PNG.
grab() { import -window "$1" -colors 256 "PNG8:$2"; }

# click ID X Y: a left click at X,Y inside window ID (negative: from the right or bottom).
click() {
  local id=$1 cx=$2 cy=$3
  geometry "$id"
  [ "$cx" -ge 0 ] || cx=$((w + cx))
  [ "$cy" -ge 0 ] || cy=$((h + cy))
  xdotool mousemove --window "$id" "$cx" "$cy" click 1
}

# status_text FILE: whether the status bar in a grab of the main window shows a message.
status_text() {
  local file=$1
  geometry "$main"
  mkdir -p "$scratch/strips"
  # mogrify writes the cropped copy under the same name into the other folder.
  mogrify -path "$scratch/strips" -crop "$((w / 2))x12+6+$((h - 17))" +repage "$file"
  # Text makes the strip uneven; an empty status bar is one flat colour.
  [ "$(identify -format '%[fx:standard_deviation > 0.02]' "$scratch/strips/$(basename "$file")")" = 1 ]
}
status_empty() {
  grab "$main" "$scratch/now.png"
  ! status_text "$scratch/now.png"
}

# open_settings ENTRY TITLE FILE: opens the ENTRY-th enabled item of the Settings menu,
# grabs the dialog titled TITLE into FILE and closes it with Escape.
open_settings() {
  local entry=$1 title=$2 file=$3 dialog
  xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers alt+s
  for ((i = 1; i < entry; ++i)); do xdotool key Down; done
  xdotool key Return
  wait_for 60 "\"$title\" dialog" window_shown "$title"
  dialog=$(window_id "$title")
  # Mapped is not yet painted, and the emulated VM paints slowly.
  sleep 1
  grab "$dialog" "$out/$file"
  log "wrote $out/$file"
  xdotool windowfocus --sync "$dialog"
  xdotool key Escape
  wait_for 30 "closing of \"$title\"" window_gone "$title"
}

log "starting $program"
"$program" >"$scratch/program.log" 2>&1 &
program_pid=$!
wait_for 120 "main window" window_shown "zav webcam"
main=$(window_id "zav webcam")

# The settings can be changed only while the camera is off.
open_settings 1 "Program Settings" program-settings.png
open_settings 2 "Webcam Settings" webcam-settings.png
open_settings 3 "Motion Detection settings" motion-settings.png

# Start, the first button of the tool bar. The window grows to the first frame.
click "$main" 24 42
first_frame() {
  geometry "$main"
  [ "$w" -gt 600 ]
}
wait_for 120 "first frame" first_frame
# "started" leaves the status bar after two seconds.
wait_for 30 "empty status bar" status_empty
grab "$main" "$out/main-window.png"
log "wrote $out/main-window.png"

# Snapshot, left of Record at the bottom right; the status bar tells where it went.
click "$main" -125 -42
saved_message() {
  grab "$main" "$scratch/saved.png"
  status_text "$scratch/saved.png"
}
wait_for 30 "\"Saved in\" message" saved_message
# Only the bottom of the window: the buttons and the status bar.
geometry "$main"
mogrify -path "$out" -gravity South -crop "${w}x64+0+0" +repage "$scratch/saved.png"
mv "$out/saved.png" "$out/snapshot-saved.png"
log "wrote $out/snapshot-saved.png"
ls "$saved"/snapshot__*.png >/dev/null || fail "the snapshot is not in $saved"

# The Motion tab, second of the tab bar. Its markers show the last second of
# motion, which takes a moment to build up after the switch.
click "$main" 105 86
sleep 3
grab "$main" "$out/motion-tab.png"
log "wrote $out/motion-tab.png"

# The camera's own controls while the picture runs: the only entry of the
# Settings menu that is enabled then, so the first one the keyboard reaches.
open_settings 1 "Camera controls" camera-controls.png
