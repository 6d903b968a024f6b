#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package from a configured and built tree, checks what it
# holds and depends on, installs it with apt, checks the installed program and
# its desktop files, and removes the package again.
#
# Usage: scripts/check-package.sh [build-dir]     (default: build)
# Needs root or sudo (apt-get), cpack, dpkg-dev, desktop-file-utils, appstream, groff,
# systemd (systemd-analyze).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
started=$SECONDS
package=zav-videocamera

fail() {
  echo "check-package: FAIL: $*" >&2
  exit 1
}
step() { echo "check-package: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build tree"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# --- Build the package -------------------------------------------------------
outdir="$build/package"
rm -f "$outdir"/*.deb
step "building the .deb with cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$outdir" >"$outdir.log" 2>&1 \
  || { cat "$outdir.log" >&2; fail "cpack failed"; }
debs=("$outdir"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one .deb in $outdir"
fi
deb=$(realpath "${debs[0]}")
step "built $deb"

# --- Control fields ------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = video ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

depends=$(field Depends)
step "Depends: $depends"
# Depends is computed from the binary, so the libraries it links must show up
# as their Debian runtime packages, and no development package may sneak in.
for required in libc6 'libstdc\+\+6' libqt5core5a libqt5gui5 libqt5widgets5 \
  'libopencv-core[0-9]+' 'libopencv-videoio[0-9]+'; do
  grep -Eq "(^|[ ,|])${required}( |,|$)" <<<"$depends" || fail "Depends lacks $required"
done
if grep -Eq -- '-dev( |,|$)' <<<"$depends"; then
  fail "Depends names a development package"
fi
# Without an icon theme the window's buttons fall back to plain text.
recommends=$(field Recommends)
step "Recommends: $recommends"
grep -Eq '(^|[ ,|])adwaita-icon-theme( |,|$)' <<<"$recommends" \
  || fail "Recommends lacks the icon theme adwaita-icon-theme"

# --- Contents --------------------------------------------------------------------
expected_files="./usr/bin/zav-videocamera
./usr/lib/systemd/user/zav-videocamera-spy.service
./usr/lib/systemd/user/zav-videocamera-spy@.service
./usr/share/applications/zav-videocamera.desktop
./usr/share/doc/zav-videocamera/copyright
./usr/share/man/man1/zav-videocamera.1.gz
./usr/share/metainfo/io.github.zav.videocamera.metainfo.xml"
listing=$(dpkg-deb -c "$deb")
actual_files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
if [ "$actual_files" != "$expected_files" ]; then
  diff <(echo "$expected_files") <(echo "$actual_files") >&2 || true
  fail "package contents differ from the expected files (- expected, + packaged)"
fi
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/zav-videocamera$' <<<"$listing" \
  || fail "the executable is not mode 0755 owned by root"

# --- Licence -------------------------------------------------------------------------
# Debian's machine-readable copyright file: its format line, and the licence of
# the program's own files (the stanza "Files: *"), which must be the one the
# AppStream metadata names and have its text.
copyright_in_package=./usr/share/doc/$package/copyright
awk -v f="$copyright_in_package" '$6 == f && $1 == "-rw-r--r--" && $2 == "root/root" { found = 1 }
  END { exit !found }' <<<"$listing" || fail "the copyright file is not mode 0644 owned by root"
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$copyright_in_package")
head -n1 <<<"$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in Debian's machine-readable format"
program_license=$(awk '/^Files: \*$/ { on = 1; next } /^$/ { on = 0 } on && /^License:/ { print $2 }' <<<"$copyright")
[ "$program_license" = "GPL-2+" ] || fail "the copyright file's licence of the program is '$program_license', not GPL-2+"
# A stand-alone "License: GPL-2+" paragraph carries the notice and names the full text.
awk '/^License: GPL-2\+$/ { if ((getline body) > 0 && body ~ /^ /) on = 1; next }
  on && /^ / && /\/usr\/share\/common-licenses\/GPL-2/ { found = 1 } !/^ / { on = 0 }
  END { exit !found }' <<<"$copyright" || fail "the copyright file does not give the text of GPL-2+"
metainfo_license=$(dpkg-deb --fsys-tarfile "$deb" \
  | tar -xOf - ./usr/share/metainfo/io.github.zav.videocamera.metainfo.xml \
  | sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p')
[ "$metainfo_license" = "GPL-2.0-or-later" ] \
  || fail "the metainfo's project_license is '$metainfo_license', not GPL-2.0-or-later"
step "licence: GPL-2+ in the copyright file, $metainfo_license in the metainfo"

# --- Install -----------------------------------------------------------------------
remove_package() {
  step "removing the package"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq -o DPkg::Lock::Timeout=120 \
    "$package" >/dev/null
}
step "installing with apt-get"
trap remove_package EXIT
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=120 \
  "$deb" >/dev/null

bin=/usr/bin/zav-videocamera
[ -x "$bin" ] || fail "$bin is not installed"
# Console actions need no display: run them the way a headless machine would.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@"; }
errors=$(mktemp)
trap 'rm -f "$errors"; remove_package' EXIT

got=$(headless "$bin" --version 2>"$errors") || { cat "$errors" >&2; fail "$bin --version failed"; }
[ "$got" = "$package $version" ] || fail "$bin --version printed '$got', not '$package $version'"
step "installed program says: $got"

# --- Desktop entry and AppStream metainfo --------------------------------------------
desktop=/usr/share/applications/zav-videocamera.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ "$(command -v "$exec_program")" = "$bin" ] \
  || fail "the desktop entry's Exec ($exec_program) is not the installed $bin"

metainfo=/usr/share/metainfo/io.github.zav.videocamera.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
# The tree check also sees whether the metainfo's launchable is the packaged desktop entry.
tree=$(mktemp -d)
dpkg-deb -x "$deb" "$tree"
appstreamcli validate-tree --no-net "$tree" || { rm -rf "$tree"; fail "appstreamcli rejects the package's tree"; }
rm -rf "$tree"

unit=/usr/lib/systemd/user/zav-videocamera-spy.service
unit_program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$unit_program" = "$bin" ] || fail "the unit starts '$unit_program', not $bin"
grep -q '^ExecStart=.* --spy' "$unit" || fail "the unit does not start spy mode"

# The template: one spy per camera, the instance naming the device.
template=/usr/lib/systemd/user/zav-videocamera-spy@.service
template_program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$template")
[ "$template_program" = "$bin" ] || fail "the template unit starts '$template_program', not $bin"
grep -Eq '^ExecStart=.* --spy( |$)' "$template" || fail "the template unit does not start spy mode"
grep -Eq '^ExecStart=.* --dev /dev/%I( |$)' "$template" \
  || fail "the template unit does not watch the device its instance names"
# Spy mode refuses a missing folder: the one made first must be the one saved into.
made=$(sed -n 's/^ExecStartPre=\/bin\/mkdir -p \(.*\)$/\1/p' "$template")
saved=$(sed -n 's/^ExecStart=.* --path \([^ ]*\).*/\1/p' "$template")
[ -n "$saved" ] && [ "$made" = "$saved" ] \
  || fail "the template unit makes '$made' but saves into '$saved'"
for service in "$unit" "$template"; do
  systemd-analyze verify --man=no "$service" 2>"$errors" \
    || { cat "$errors" >&2; fail "systemd-analyze rejects $service"; }
done
step "both user units verified; the template saves into $saved"

# --- Man page against --help ---------------------------------------------------------
# Each option line of --help ("  --dev <device>   Device address...") must be a
# tag of the man page's OPTIONS section ("--dev device"); each option tag of the
# man page must still be an option of the program.
man_page=/usr/share/man/man1/zav-videocamera.1.gz
rendered=$(gzip -dc "$man_page" | groff -man -Tutf8 -rLL=200n -rHY=0 -P-cbou 2>"$errors") \
  || { cat "$errors" >&2; fail "groff cannot render $man_page"; }
[ ! -s "$errors" ] || { cat "$errors" >&2; fail "groff warns about $man_page"; }
options_section=$(awk '/^OPTIONS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$rendered")
man_tags=$(sed -n 's/^       \(-[^ ].*\)$/\1/p' <<<"$options_section" | sed 's/  .*//')
help=$(headless "$bin" --help 2>"$errors") || { cat "$errors" >&2; fail "$bin --help failed"; }
help_entries=$(sed -n 's/^  \(-[^ ].*\)$/\1/p' <<<"$help" | sed 's/  .*//; s/[<>]//g')
[ -n "$help_entries" ] || fail "no options found in the output of --help"

while IFS= read -r entry; do
  grep -Fxq -- "$entry" <<<"$man_tags" || fail "the man page's OPTIONS do not list '$entry'"
done <<<"$help_entries"
while IFS= read -r tag; do
  long=$(grep -Eo -- '--[a-z][a-z-]*' <<<"$tag" | head -n1)
  grep -Eq -- "(^|, )${long}( |$)" <<<"$help_entries" \
    || fail "the man page lists '$tag', which --help does not know"
done <<<"$man_tags"
step "man page lists all $(wc -l <<<"$help_entries") option entries of --help"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'SPY MODE' 'EXIT STATUS' ENVIRONMENT FILES; do
  grep -qx "$section" <<<"$rendered" || fail "the man page has no $section section"
done

step "all checks passed in $((SECONDS - started)) s"
