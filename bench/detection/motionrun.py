# SPDX-License-Identifier: GPL-2.0-or-later
"""Debian's motion daemon (the Motion project, apt-get install motion) on the
benchmark clips, for comparison. The project does not depend on it.

Motion plays a file in real time (netcam_url file://, netcam_params
capture_rate) and names its pictures by the clock, so it reads a copy of
each clip with the frame number coded in the top rows (clips.with_frame_code),
masked from its detection; the number in each saved picture is its time in
the footage. Detection runs at the settings of /etc/motion/motion.conf;
only where it reads and writes changes, plus:
  - picture_output on: a picture of every frame with motion, and
    pre_capture 0, as the frames from before the motion would carry earlier
    times than the detection;
  - snapshot_interval 1: a picture a second, motion or not, which tells how
    far it has played (stop after the clip, before the file starts again).
Its pictures are then thinned to one a second by the rule zav-videocamera
saves them with (a picture only more than 1 s after the last one), so that
both programs' events count alike.
"""

import concurrent.futures
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

import clips as cliplib

CONFIG = "/etc/motion/motion.conf"
# The last frame is held this long after each clip, so that motion is
# stopped on still footage before the file starts again.
HOLD_SECONDS = 5
JOBS = 6
# Motion takes its time to start and to end; a run longer than its footage
# plus this is stuck.
SLACK_SECONDS = 60
INTERVAL = 1.0

ABOUT = ("motion -n -c CONF: {} with netcam_url file://CODED-CLIP, capture_rate and "
         "framerate {}, picture_output on, pre_capture 0, a mask over the frame code; "
         "pictures thinned to one a second").format(CONFIG, cliplib.FPS)


class MotionFailed(RuntimeError):
    pass


def missing():
    if shutil.which("motion") and os.path.exists(CONFIG):
        return None
    return "motion is not installed (apt-get install motion); it is only needed with --motion."


def _config(work, clip_path):
    replacements = {
        "log_file": os.path.join(work, "motion.log"),
        "target_dir": os.path.join(work, "pictures"),
        "video_device": None,
        "width": str(cliplib.WIDTH),
        "height": str(cliplib.HEIGHT),
        "framerate": str(cliplib.FPS),
        "picture_output": "on",
        "movie_output": "off",
        "pre_capture": "0",
        "webcontrol_port": "0",
        "stream_port": "0",
    }
    lines = []
    with open(CONFIG) as f:
        for line in f:
            words = line.split(None, 1)
            if words and words[0] in replacements:
                value = replacements.pop(words[0])
                if value is not None:
                    lines.append("{} {}\n".format(words[0], value))
            else:
                lines.append(line)
    lines += ["{} {}\n".format(k, v) for k, v in replacements.items() if v is not None]
    lines += [
        "netcam_url file://{}\n".format(os.path.abspath(clip_path)),
        "netcam_params capture_rate={}\n".format(cliplib.FPS),
        "mask_file {}\n".format(os.path.join(work, "mask.pgm")),
        "picture_filename pic-%Y%m%d%H%M%S-%q\n",
        "snapshot_interval 1\n",
        "snapshot_filename snap-%Y%m%d%H%M%S\n",
    ]
    path = os.path.join(work, "motion.conf")
    with open(path, "w") as f:
        f.writelines(lines)
    return path


def _mask(work):
    # Black where motion must not look: the frame code.
    w, h, top = cliplib.WIDTH, cliplib.HEIGHT, cliplib.CODE_HEIGHT
    with open(os.path.join(work, "mask.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(bytes(w * top) + bytes([255]) * (w * (h - top)))


def frame_codes(paths):
    """Frame numbers in the pictures, in the order given."""
    if not paths:
        return []
    width = cliplib.CODE_BITS * cliplib.CODE_CELL_WIDTH
    size = width * cliplib.CODE_HEIGHT
    listing = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    with listing:
        for p in paths:
            listing.write("file '{}'\n".format(p))
    try:
        strips = subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-f", "concat", "-safe", "0",
             "-i", listing.name, "-vf", "crop={}:{}:0:0,format=gray".format(
                 width, cliplib.CODE_HEIGHT),
             "-fps_mode", "passthrough", "-f", "rawvideo", "-"],
            check=True, capture_output=True).stdout
    finally:
        os.unlink(listing.name)
    if len(strips) != size * len(paths):
        raise MotionFailed("could not read the frame code of {} pictures".format(len(paths)))
    return [cliplib.read_frame_code(strips[i:i + size], width)
            for i in range(0, len(strips), size)]


def thin(times, interval=INTERVAL):
    kept = []
    for t in sorted(set(times)):
        if not kept or t > kept[-1] + interval:
            kept.append(t)
    return kept


def _run(clip, coded_path):
    with tempfile.TemporaryDirectory(prefix="zav-motion-") as work:
        pictures = os.path.join(work, "pictures")
        os.mkdir(pictures)
        _mask(work)
        conf = _config(work, coded_path)
        began = time.monotonic()
        process = subprocess.Popen(["motion", "-n", "-c", conf], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Played to the end once it has shown a frame of the held tail.
            while True:
                time.sleep(1)
                if process.poll() is not None:
                    raise MotionFailed("motion ended with status {} on {} (log: {})".format(
                        process.returncode, clip.name, _log_tail(work)))
                if time.monotonic() - began > clip.seconds + HOLD_SECONDS + SLACK_SECONDS:
                    raise MotionFailed("motion did not play {} to its end".format(clip.name))
                # The newest snapshot may still be being written.
                snaps = sorted(glob.glob(os.path.join(pictures, "snap-*.jpg")))[-2:-1]
                if snaps and frame_codes(snaps)[0] >= clip.frames:
                    break
        finally:
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        codes = frame_codes(sorted(glob.glob(os.path.join(pictures, "pic-*.jpg"))))
        return thin(round(c / cliplib.FPS, 3) for c in codes if c < clip.frames)


def _log_tail(work):
    try:
        with open(os.path.join(work, "motion.log")) as f:
            return f.readlines()[-1].strip()
    except (OSError, IndexError):
        return "none"


def events(clips, folder, log=None):
    """Event times of motion on each clip, as {name: [seconds]}."""
    coded = [cliplib.with_frame_code(c, HOLD_SECONDS) for c in clips]
    paths = cliplib.make(folder, coded, log)
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        futures = {c.name: pool.submit(_run, c, paths[k.name]) for c, k in zip(clips, coded)}
        return {name: f.result() for name, f in futures.items()}
