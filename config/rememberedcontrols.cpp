#include "rememberedcontrols.h"

#include "settings.h"

#include <algorithm>

RememberedControls applyRememberedControls(
    Settings& settings, const QString& devicePath, const QList<ControlValue>& overrides)
{
    RememberedControls outcome;
    CameraControls camera(settings.deviceSystem());
    if (!camera.open(devicePath, &outcome.problem))
        return outcome;
    outcome.camera = camera.identity();

    QList<ControlValue> values;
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
