// Kept apart from the tests so the replaced operators are never inlined into them.
#include "logkit/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/replaced_new_delete.h"

namespace {
std::atomic<long> g_allocations{0};
}

long allocation_count() { return g_allocations.load(std::memory_order_relaxed); }

void* replaced_new_nothrow(std::size_t n) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}

void* replaced_new(std::size_t n) {
    if (void* p = replaced_new_nothrow(n)) return p;
    throw std::bad_alloc();
}

void replaced_delete(void* p) noexcept { std::free(p); }
