// SPDX-License-Identifier: GPL-2.0-or-later
#include "rememberedcontrols.h"

#include "settings.h"

#include <QCoreApplication>

#include <algorithm>

RememberedControls applyRememberedControls(
    Settings& settings, const QString& devicePath, const QList<ControlValue>& overrides)
{
    RememberedControls outcome;
    CameraControls camera(settings.deviceSystem());
    // On failure outcome keeps an invalid camera and applied stays 0; only problem, filled by
    // open(), tells why.
    if (!camera.open(devicePath, &outcome.problem))
        return outcome;
    outcome.camera = camera.identity();

    QList<ControlValue> values;
    // An override drops the remembered value with the same key and is appended after the rest.
    // Remembered brightness=100 and contrast=50 with override brightness=200 gives contrast=50,
    // brightness=200, and applied=2.
    for (const ControlValue& remembered : settings.cameraControlValues(outcome.camera)) {
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
            [&](const ControlValue& given) { return given.key == remembered.key; });
        if (!replaced)
            values.append(remembered);
    }
    values += overrides;
    outcome.applied = values.size();
    if (!values.isEmpty())
        outcome.refused = applyControlValues(camera, values);
    return outcome;
}

QString refusalText(const ControlRefusal& refusal)
{
    return QCoreApplication::translate("RememberedControls", "The camera did not take %1 = %2: %3")
        .arg(refusal.key)
        .arg(refusal.value)
        .arg(refusal.reason);
}
