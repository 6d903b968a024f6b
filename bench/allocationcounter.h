// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

/**
 * Counts heap allocations of the whole process (malloc and its aligned and
 * zeroing relatives, which OpenCV and Qt use underneath their own allocators).
 */
namespace AllocationCounter {
std::int64_t count();
} // namespace AllocationCounter
