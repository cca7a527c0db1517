#include "support/scarce_memory.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "support/replaced_new_delete.h"

namespace {

std::atomic<std::size_t> g_limit{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> g_refused{0};

}  // namespace

namespace testsupport {

ScarceMemory::ScarceMemory(std::size_t limit) : refused_before_(g_refused.load()) { g_limit.store(limit); }

ScarceMemory::~ScarceMemory() { g_limit.store(std::numeric_limits<std::size_t>::max()); }

std::size_t ScarceMemory::refused() const { return g_refused.load() - refused_before_; }

}  // namespace testsupport

void* replaced_new(std::size_t size) {
    if (size >= g_limit.load(std::memory_order_relaxed)) {
        g_refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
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
