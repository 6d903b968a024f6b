#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what building, running and testing zav-videocamera needs on Debian 12.
# Safe to run again: apt skips what is already installed.
set -eu

PACKAGES="
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools
  libopencv-dev libopencv-contrib-dev opencv-doc ffmpeg
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libavdevice-dev pulseaudio pulseaudio-utils time
  libbenchmark-dev python3
  xvfb xauth fonts-dejavu-core adwaita-icon-theme
  xdotool imagemagick
  v4l-utils kmod
  dpkg-dev file desktop-file-utils appstream groff-base systemd
  chromium
"

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
