// SPDX-License-Identifier: GPL-2.0-or-later
#include "smartdelay.h"

#include <algorithm>

SmartDelay::SmartDelay(int fps)
    // The settings store accepts any number; a rate below 1 would divide by zero.
    : period(1000 / std::max(1, fps))
{
    timer.start();
}

SmartDelay::~SmartDelay() = default;

int SmartDelay::remaining()
{
    const int elapsed = static_cast<int>(timer.restart());
    return period > elapsed ? static_cast<int>(period - elapsed) : 0;
}
