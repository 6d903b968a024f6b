// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Limits of the settings dialogs' controls, taken from the table of keys so
 * that a dialog never offers what the store would refuse.
 */

#include "settingkey.h"

/**
 * Sets the range of @p control (a spin box, double spin box or slider) to the
 * bounds the store accepts for @p id.
 */
template <typename Control> void applySettingRange(Control* control, SettingId id)
{
    using Value = decltype(control->minimum());
    const SettingKey& key = settingKey(id);
    control->setRange(key.minimum.template value<Value>(), key.maximum.template value<Value>());
}
