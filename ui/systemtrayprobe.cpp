// SPDX-License-Identifier: GPL-2.0-or-later
#include "systemtrayprobe.h"

#include <QSystemTrayIcon>

namespace {
class QtSystemTrayProbe : public SystemTrayProbe
{
public:
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
};
} // namespace

const SystemTrayProbe& SystemTrayProbe::real()
{
    // A function-local static is made on the first call and shared by every caller, so the
    // reference stays valid for the program's life.
    static const QtSystemTrayProbe probe;
    return probe;
}
