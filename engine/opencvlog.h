#pragma once

/** Turns OpenCV's own console log off, once per process; the program prints nothing of its own. */
void silenceOpenCvLog();
