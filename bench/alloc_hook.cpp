/*
 * Replaces the global operator new and delete with malloc and free plus two counters. The forms
 * defined here share allocate and release, so their blocks and counts stay matched.
 */
#include "bench/alloc_hook.h"
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<unsigned long> calls{0};
std::atomic<long> live{0};

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would pass for a failure; operator new owes a real pointer
    // even for size 0.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        calls.fetch_add(1, std::memory_order_relaxed);
        live.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

void release(void* p) {
    // Deleting null is legal; counting it would push live below the true number of blocks.
    if (p == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

namespace bench {
unsigned long allocation_count() { return calls.load(std::memory_order_relaxed); }
long live_blocks() { return live.load(std::memory_order_relaxed); }
}  // namespace bench

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
