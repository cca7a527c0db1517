/*
 * Plain, array and nothrow allocations all go through replaced_new, which checks this thread's
 * allowance first, then the limit shared by all threads, and only then calls malloc. ScarceMemory
 * and ScarceOnThisThread steer it by setting the variables below, and lift their restriction when
 * destroyed. Blocks are counted by usable size both when given and when freed, so the held total
 * balances.
 */
#include "support/scarce_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "support/replaced_new_delete.h"

namespace {

std::atomic<std::size_t> g_limit{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> g_refused{0};
// What operator new's blocks hold now, and the most since a HeldMemory began.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

// The allocations of this thread, counted while a ScarceOnThisThread lives.
thread_local bool t_scarce = false;
thread_local std::size_t t_spared = 0;
thread_local std::size_t t_asked = 0;
thread_local std::size_t t_refused = 0;

void count_held(void* p) {
    const std::size_t size = ::malloc_usable_size(p);
    const std::size_t held = g_held.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored one at least
    // as high.
    while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

}  // namespace

namespace testsupport {

ScarceMemory::ScarceMemory(std::size_t limit) : refused_before_(g_refused.load()) { g_limit.store(limit); }

ScarceMemory::~ScarceMemory() { g_limit.store(std::numeric_limits<std::size_t>::max()); }

std::size_t ScarceMemory::refused() const { return g_refused.load() - refused_before_; }

ScarceOnThisThread::ScarceOnThisThread(std::size_t spared) {
    t_spared = spared;
    t_asked = 0;
    t_refused = 0;
    t_scarce = true;
}

ScarceOnThisThread::~ScarceOnThisThread() { t_scarce = false; }

std::size_t ScarceOnThisThread::asked() const { return t_asked; }

std::size_t ScarceOnThisThread::refused() const { return t_refused; }

HeldMemory::HeldMemory() : held_before_(g_held.load()) { g_peak.store(held_before_); }

std::size_t HeldMemory::peak() const { return g_peak.load() - held_before_; }

}  // namespace testsupport

void* replaced_new(std::size_t size) {
    // With 2 spared, the third request is the first refused. Outside a ScarceOnThisThread the
    // count stays untouched.
    if (t_scarce && ++t_asked > t_spared) {
        ++t_refused;
        g_refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (size >= g_limit.load(std::memory_order_relaxed)) {
        g_refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    for (;;) {
        // malloc(0) may return null, which would pass for exhaustion here.
        if (void* p = std::malloc(size == 0 ? 1 : size)) {
            count_held(p);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        // The handler must free memory, throw or not return, or this loop repeats.
        handler();
    }
}

void* replaced_new_nothrow(std::size_t size) noexcept {
    try {
        return replaced_new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void replaced_delete(void* p) noexcept {
    // The size has to be read before free, while the block is still valid.
    if (p) g_held.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
