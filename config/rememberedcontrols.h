// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Giving a camera the control values remembered for it, each time it is opened.
 */

#include "cameracontrols.h"

#include <QList>
#include <QString>

class Settings;

/** What became of a camera's remembered control values. */
struct RememberedControls
{
    /** The camera at the node; invalid when its controls could not be reached. */
    CameraIdentity camera;
    /** Why the controls could not be reached; empty when they could. */
    QString problem;
    /** How many values were asked of the camera. */
    int applied = 0;
    /** The values the camera did not take, with its answers. */
    QList<ControlRefusal> refused;
};

/**
 * Sets the values @p settings remembers for the camera at @p devicePath (by
 * its name and bus, whatever its node), then @p overrides, which replace
 * remembered values of the same control for this time only. The node is
 * opened beside whoever captures from it and closed again.
 */
RememberedControls applyRememberedControls(
    Settings& settings, const QString& devicePath, const QList<ControlValue>& overrides = {});

/** One line for a value the camera refused: "The camera did not take brightness = 300: ...". */
QString refusalText(const ControlRefusal& refusal);
