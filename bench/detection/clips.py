# SPDX-License-Identifier: GPL-2.0-or-later
"""Labelled clips for the detection benchmark, made with ffmpeg's filters.

Every clip is 768x576 MJPEG at 10 frames a second, as a webcam delivers it,
built from the footage of Debian's opencv-doc package: a still frame of
vtest.avi (the hall) with light changes, noise, a shadow or objects cut from
Megamind.avi laid over it, or a stretch of vtest.avi itself between two
still frames. Each clip knows its truth by construction: the intervals, in
seconds of footage, in which something really moves. A clip without any is
quiet footage, where every event is a false alarm.

The clips are made on first use and remade when their recipe changes (the
recipe, ffmpeg's whole command line, is kept beside each clip). Seeds are
fixed, so the same ffmpeg makes the same bytes.
"""

import os
import subprocess
from dataclasses import dataclass, field
from typing import List, Tuple

DATA = "/usr/share/doc/opencv-doc/examples/data"
VTEST = DATA + "/vtest.avi"
MEGAMIND = DATA + "/Megamind.avi"

FPS = 10
WIDTH = 768
HEIGHT = 576

# A webcam never gives two equal frames: every clip carries a little temporal
# noise (Gaussian, sd 1.7 added, about 1.2 grey levels left after MJPEG), as a
# detector that learns its noise floor from quiet frames meets it live.
CAMERA_NOISE = 3


@dataclass
class Clip:
    name: str
    about: str
    seconds: float
    # Intervals [start, end] of real motion, in seconds of footage.
    motions: List[Tuple[float, float]]
    # ffmpeg's input arguments and a filter graph ending in the label [out].
    inputs: List[str] = field(default_factory=list)
    graph: str = ""

    @property
    def frames(self):
        return round(self.seconds * FPS)

    def command(self, output):
        return (["ffmpeg", "-nostdin", "-v", "error", "-y"] + self.inputs
                + ["-filter_complex", self.graph, "-map", "[out]",
                   "-frames:v", str(self.frames), "-r", str(FPS),
                   "-c:v", "mjpeg", "-q:v", "3", "-an", output])


def _still(frames):
    """The hall's first frame, repeated: the graph's input 0 is vtest.avi."""
    return ("[0:v]format=yuvj420p,loop=loop={}:size=1,setpts=N/{}/TB"
            .format(frames - 1, FPS))


def _noise(strength, seed):
    # The noise filter's Gaussian mode has sd = strength / sqrt(3).
    return "noise=alls={}:allf=t:all_seed={}".format(strength, seed)


def _brightness(expression):
    """Adds expression x 255 to every luma value; eq evaluates it per frame."""
    return "eq=brightness='{}':eval=frame".format(expression)


def _gain(expression):
    """Multiplies the picture by expression, as less light does: eq maps luma
    v to c(v - 0.5) + 0.5 + b and scales chroma by the saturation."""
    return ("eq=contrast='{0}':brightness='({0}-1)/2':saturation='{0}':eval=frame"
            .format(expression))


def _window(start, end):
    """1 from start (inclusive) to end (exclusive), in seconds, else 0."""
    return "gte(t,{})*lt(t,{})".format(start, end)


@dataclass
class Crossing:
    """A textured object that walks across the picture from edge to edge.

    It enters at `start` (its leading edge at one side of the picture) and
    has fully left at `end`; every frame in between shows part of it, so
    [start, end] is its truth interval.
    """
    start: float
    end: float
    width: int
    height: int
    top: int
    # Megamind.avi frame and region (x, y, w, h) its texture comes from.
    frame: int
    region: Tuple[int, int, int, int]
    right_to_left: bool = False

    def share(self):
        return self.width * self.height / (WIDTH * HEIGHT)

    def x(self):
        progress = "(t-{})/{}".format(self.start, self.end - self.start)
        if self.right_to_left:
            return "W-(W+w)*{}".format(progress)
        return "-w+(W+w)*{}".format(progress)


def _crossings(frames, crossings, after="", seed=1):
    """A still hall with objects crossing it; `after` filters the whole
    picture (a light change falls on the objects as well)."""
    last = max(c.frame for c in crossings)
    inputs = ["-t", "0.1", "-i", VTEST,
              "-t", "{:.2f}".format((last + 2) / 23.976), "-i", MEGAMIND]
    parts = ["[1:v]split={}{}".format(
        len(crossings), "".join("[m{}]".format(i) for i in range(len(crossings))))]
    for i, c in enumerate(crossings):
        x, y, w, h = c.region
        parts.append(
            "[m{i}]select='eq(n,{f})',crop={w}:{h}:{x}:{y},scale={cw}:{ch},"
            "format=yuvj420p,loop=loop=-1:size=1,setpts=N/{fps}/TB[o{i}]".format(
                i=i, f=c.frame, w=w, h=h, x=x, y=y, cw=c.width, ch=c.height, fps=FPS))
    parts.append(_still(frames) + "[s0]")
    for i, c in enumerate(crossings):
        parts.append(
            "[s{i}][o{i}]overlay=x='{x}':y={y}:enable='between(t,{a},{b})':"
            "eof_action=pass[s{n}]".format(
                i=i, n=i + 1, x=c.x(), y=c.top, a=c.start, b=c.end))
    tail = "[s{}]".format(len(crossings))
    if after:
        tail += after + ","
    parts.append(tail + _noise(CAMERA_NOISE, seed) + "[out]")
    return inputs, ";".join(parts)


def _quiet(name, about, seconds, filters, seed, noise=CAMERA_NOISE):
    frames = round(seconds * FPS)
    graph = "{},{}{}[out]".format(
        _still(frames), filters + "," if filters else "", _noise(noise, seed))
    return Clip(name, about, seconds, [], ["-t", "0.1", "-i", VTEST], graph)


def _vtest_stretch(name, about, first, last, seed, pad=10.0):
    """Frames first..last of vtest.avi (people walking all through) between
    `pad` seconds of its first and of its last frame held still."""
    seconds = pad + (last - first + 1) / FPS + pad
    graph = ("[0:v]trim=start_frame={}:end_frame={},setpts=N/{}/TB,"
             "tpad=start_duration={p}:start_mode=clone:stop_duration={p}:stop_mode=clone,"
             "format=yuvj420p,{}[out]").format(
        first, last + 1, FPS, _noise(CAMERA_NOISE, seed), p=pad)
    # The first frame of the stretch is the one held before it: the picture
    # starts to change one frame later.
    return Clip(name, about, seconds, [(pad, pad + (last - first) / FPS)],
                ["-i", VTEST], graph)


# Megamind.avi textures: the man in the turtleneck (frame 105), the woman
# (frame 70) and the man's face close up (frame 210).
_MAN = (105, (440, 0, 212, 528))
_MAN_CLOSE = (210, (360, 0, 360, 528))
_WOMAN = (70, (120, 100, 200, 312))
_WOMAN_WIDE = (70, (100, 90, 240, 330))


def _object_clip(name, about, seconds, crossings, after="", seed=1):
    inputs, graph = _crossings(round(seconds * FPS), crossings, after, seed)
    return Clip(name, about, seconds, [(c.start, c.end) for c in crossings], inputs, graph)


def _light_on(start, end):
    return _brightness("0.12*" + _window(start, end))


def all_clips():
    small_a = Crossing(10, 16, 64, 100, 300, *_WOMAN)
    small_b = Crossing(30, 42, 80, 110, 140, *_WOMAN_WIDE, right_to_left=True)
    person_a = Crossing(10, 20, 112, 280, 160, *_MAN)
    person_b = Crossing(32, 40, 100, 250, 220, *_MAN, right_to_left=True)
    close = Crossing(12, 22, 400, 576, 0, *_MAN_CLOSE)
    walker = Crossing(10, 20, 112, 280, 160, *_MAN)
    dips = [(10, -0.1), (16, -0.2), (22, -0.3), (28, 0.1), (34, 0.2), (40, 0.3)]
    return [
        _quiet("light-switch",
               "a light switched on at 10 s and off at 30 s (brightness +12%)",
               45, _light_on(10, 30), seed=11),
        _quiet("exposure-hunting",
               "brightness swinging +-6% with a 3 s period from 10 s to 40 s",
               50, _brightness("0.06*sin(2*PI*(t-10)/3)*" + _window(10, 40)), seed=12),
        _quiet("flicker",
               "one-frame dips and flashes of 10, 20 and 30% at 10, 16, 22, 28, 34 and 40 s",
               50, _brightness("+".join(
                   "{}*eq(n,{})".format(amount, at * FPS) for at, amount in dips)), seed=13),
        _quiet("sunset",
               "light falling to 45% in a linear ramp from 10 s to 70 s",
               80, _gain("1-0.55*clip((t-10)/60,0,1)"), seed=14),
        _quiet("dark-noise",
               "the hall at 30% of its light with sensor noise of sd 20 grey levels",
               # Black clips the darkest noise: 39 leaves sd 20 in the clip.
               40, _gain("0.3"), seed=15, noise=39),
        _cloud_shadow(),
        _object_clip("small-objects",
                     "a {:.1f}% object crossing left to right in 6 s at 10 s, "
                     "a {:.1f}% one right to left in 12 s at 30 s".format(
                         100 * small_a.share(), 100 * small_b.share()),
                     55, [small_a, small_b], seed=17),
        _object_clip("persons",
                     "a {:.1f}% person crossing left to right in 10 s at 10 s, "
                     "a {:.1f}% one right to left in 8 s at 32 s".format(
                         100 * person_a.share(), 100 * person_b.share()),
                     55, [person_a, person_b], seed=18),
        _object_clip("close-person",
                     "a face close to the camera, {:.0f}% of the picture, "
                     "crossing in 10 s at 12 s".format(100 * close.share()),
                     40, [close], seed=19),
        _object_clip("person-in-light-switch",
                     "a {:.1f}% person crossing from 10 s to 20 s; the light goes on "
                     "(+12%) at 14 s and off at 35 s".format(100 * walker.share()),
                     50, [walker], after=_light_on(14, 35), seed=20),
        _vtest_stretch("hall-far",
                       "vtest.avi 5.0-19.9 s, small walkers far off, between 10 s of stills",
                       50, 199, seed=21),
        _vtest_stretch("hall-near",
                       "vtest.avi 45.0-59.9 s, two people walking close to the camera, "
                       "between 10 s of stills",
                       450, 599, seed=22),
    ]


def _cloud_shadow():
    # A band 480 pixels wide, darkening by up to 45% with 120-pixel raised-cosine
    # edges, sweeps left to right at 90 pixels a second from 10 s. Overlaying
    # black with that alpha multiplies the picture by 1 - alpha, as a shadow does.
    band, edge, depth, start, speed, seconds = 480, 120, 0.45, 10, 90, 45
    frames = seconds * FPS
    alpha = "255*{}*(0.5-0.5*cos(PI*min(1,min(X,{}-X)/{})))".format(depth, band - 1, edge)
    graph = ";".join([
        "color=c=black:s={}x{}:r={},trim=end_frame=1,format=yuva420p,"
        "geq=lum=0:cb=128:cr=128:a='{}',loop=loop=-1:size=1,setpts=N/{}/TB[band]"
        .format(band, HEIGHT, FPS, alpha, FPS),
        _still(frames) + "[hall]",
        "[hall][band]overlay=x='-w+{}*(t-{})':y=0:enable='gte(t,{})',{}[out]"
        .format(speed, start, start, _noise(CAMERA_NOISE, 16)),
    ])
    return Clip("cloud-shadow",
                "a soft shadow band (45% darker, 480 px wide) sweeping across from 10 s to 24 s",
                seconds, [], ["-t", "0.1", "-i", VTEST], graph)


# The frame code: the frame number in binary, one white (1) or black (0)
# cell per bit, lowest bit left, along the top of the picture.
CODE_BITS = 16
CODE_CELL_WIDTH = 24
CODE_HEIGHT = 16


def with_frame_code(clip, hold_seconds):
    """The clip with its frame number written into the top rows of each frame,
    and its last frame held `hold_seconds` longer: for a program that plays a
    file in real time and names its pictures by the clock, the number tells
    which frame a picture shows."""
    cells = ",".join(
        "drawbox=x={}:y=0:w={}:h={}:c=white:t=fill:enable='bitand(n,{})'".format(
            CODE_CELL_WIDTH * bit, CODE_CELL_WIDTH, CODE_HEIGHT, 1 << bit)
        for bit in range(CODE_BITS))
    body, label = clip.graph.rsplit("[out]", 1)
    assert label == ""
    graph = ("{}[plain];[plain]tpad=stop_mode=clone:stop_duration={},"
             "drawbox=x=0:y=0:w={}:h={}:c=black:t=fill,{}[out]").format(
        body, hold_seconds, CODE_BITS * CODE_CELL_WIDTH, CODE_HEIGHT, cells)
    return Clip(clip.name + ".coded", clip.about, clip.seconds + hold_seconds,
                clip.motions, clip.inputs, graph)


def read_frame_code(grey_strip, width):
    """The frame number in the top rows of a picture, given as 8-bit grey
    rows `width` pixels wide; read in the middle of each cell."""
    row = (CODE_HEIGHT // 2) * width
    number = 0
    for bit in range(CODE_BITS):
        if grey_strip[row + CODE_CELL_WIDTH * bit + CODE_CELL_WIDTH // 2] > 127:
            number |= 1 << bit
    return number


def make(folder, clips, log=None):
    """Makes each clip that is missing in `folder` or was made from another
    recipe; returns {name: path}."""
    os.makedirs(folder, exist_ok=True)
    paths = {}
    for clip in clips:
        path = os.path.join(folder, clip.name + ".avi")
        recipe_path = os.path.join(folder, clip.name + ".recipe")
        part = os.path.join(folder, clip.name + ".part.avi")
        recipe = " ".join(clip.command("OUTPUT")) + "\n"
        current = None
        if os.path.exists(path) and os.path.exists(recipe_path):
            with open(recipe_path) as f:
                current = f.read()
        if current != recipe:
            if log:
                log("making {}".format(path))
            subprocess.run(clip.command(part), check=True)
            os.replace(part, path)
            with open(recipe_path, "w") as f:
                f.write(recipe)
        paths[clip.name] = path
    return paths
