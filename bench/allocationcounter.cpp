// SPDX-License-Identifier: GPL-2.0-or-later
#include "allocationcounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own entry points: the definitions below replace the public names for
// the whole process and forward to these.
extern "C" {
// The replacements below call these rather than the public names, since a replacement malloc
// calling malloc would call itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
// Atomic because any thread may allocate; relaxed order is enough, since the count is only read as
// a total and orders no other memory access.
std::atomic<std::int64_t> allocations { 0 };
}

std::int64_t AllocationCounter::count()
{
    return allocations.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Counted once per call, whether the block grows in place, moves or shrinks.
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Goes to the same glibc entry as memalign, so both count alike.
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    // Counted even when the allocation fails; then *result is left untouched and ENOMEM returned.
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *result = pointer;
    return 0;
}

} // extern "C"
