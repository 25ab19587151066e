/*
 * Replaces the global operator new and delete, and where no sanitizer is active also malloc,
 * calloc and realloc, so that tests can read how many allocations took place. The new forms reach
 * counted() through allocate() or allocate_aligned(), and the delete forms end in release(), which
 * keeps the live count in balance. The two levels overlap: a plain new calls malloc, so it raises
 * calls and heapCalls alike, while an aligned new raises only calls. The counters use relaxed
 * order because they publish no other data between threads.
 */
#include "support/alloc_counter.h"
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<unsigned long> calls{0};
std::atomic<long> live{0};

void* counted(void* p) {
    // A failed allocation is not counted, since no delete will follow to take it off the live
    // count again.
    if (p != nullptr) {
        calls.fetch_add(1, std::memory_order_relaxed);
        live.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

// malloc(0) may return null, which operator new would report as std::bad_alloc; asking for one
// byte gives a zero-size new a real block.
void* allocate(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    return counted(std::aligned_alloc(a, (size + a - 1) / a * a));
}

void release(void* p) noexcept {
    // Deleting null is legal and was never counted as a block, so it must leave live alone.
    if (p == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_COUNTS_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZEL_COUNTS_HEAP 0
#endif
#endif
#ifndef ZEL_COUNTS_HEAP
#define ZEL_COUNTS_HEAP 1
#endif

namespace {
// Constant-initialized, so a malloc made before the dynamic initializers run already finds a valid
// counter. Under a sanitizer nothing raises it and it stays 0.
std::atomic<unsigned long> heapCalls{0};
}  // namespace

#if ZEL_COUNTS_HEAP
// The program's malloc, calloc and realloc come first in symbol resolution, for every
// library of the process; each counts and hands on to the C library's own. free and the
// aligned forms stay the C library's: the blocks are its blocks.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
    heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    // Every call counts, including one that resizes a block in place.
    heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#endif

namespace alloc_counter {
unsigned long allocations() { return calls.load(std::memory_order_relaxed); }
long live_blocks() { return live.load(std::memory_order_relaxed); }
unsigned long heap_allocations() { return heapCalls.load(std::memory_order_relaxed); }
bool counts_heap() { return ZEL_COUNTS_HEAP != 0; }
}  // namespace alloc_counter

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once and throws in the same way.
void* operator new[](std::size_t size) { return operator new(size); }
// Goes to allocate() directly: a failure must come back as null, not pass through the throwing
// form.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = allocate_aligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
