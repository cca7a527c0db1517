// Kept apart from the benchmarks so the replaced functions are never inlined into them.
#include "counters.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_locks{0};
using LockFn = int (*)(pthread_mutex_t*);
}  // namespace

long allocation_count() { return g_allocations.load(std::memory_order_relaxed); }
long lock_count() { return g_locks.load(std::memory_order_relaxed); }

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// std::mutex::lock ends here; the real function is looked up on first use.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    static LockFn real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    g_locks.fetch_add(1, std::memory_order_relaxed);
    return real(m);
}
