// SPDX-License-Identifier: GPL-2.0-or-later
#include "soundsource.h"

#include <time.h>

double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds plus the nanosecond part, so 3 s and 500000000 ns give 3.5.
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
