// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "fakedesktop.h"
#include "framesource.h"
#include "modalanswerer.h"
#include "systemtrayprobe.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class QWidget;

/** A desktop with or without a system tray. */
class FakeTrayProbe : public SystemTrayProbe
{
public:
    bool isAvailable() const override { return available; }

    bool available = false;
};

/**
 * What the test tells the sources a window makes, and what they report back.
 * Shared between the test and the worker's thread.
 */
struct SourceControl
{
    std::atomic<bool> openFails { false };
    std::atomic<int> readFailsFrom { -1 };
    std::atomic<int> readDelayMs { 0 };
    std::atomic<int> lastDeviceNumber { -1 };
    std::atomic<int> sourcesMade { 0 };
    std::atomic<bool> inRead { false };
    std::atomic<bool> released { false };
};

/**
 * A factory of picture sequences playing @p frames, steered by @p control.
 * Each read can be slowed down to stand for a camera that blocks.
 */
FrameSourceFactory sequenceFactory(QList<QImage> frames, std::shared_ptr<SourceControl> control);

/** A 320x240 picture of one colour. */
QImage solidFrame(const QColor& colour, const QSize& size = QSize(320, 240));
