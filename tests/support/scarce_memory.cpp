#include "support/scarce_memory.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> g_limit{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> g_refused{0};

void* allocate(std::size_t size) {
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

void* allocate(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

namespace testsupport {

ScarceMemory::ScarceMemory(std::size_t limit) : refused_before_(g_refused.load()) { g_limit.store(limit); }

ScarceMemory::~ScarceMemory() { g_limit.store(std::numeric_limits<std::size_t>::max()); }

std::size_t ScarceMemory::refused() const { return g_refused.load() - refused_before_; }

}  // namespace testsupport

// Every form that allocates with malloc is replaced, and so is every form that frees: a block
// must go back the way it came, which the sanitizers check.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept { return allocate(size, tag); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return allocate(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
