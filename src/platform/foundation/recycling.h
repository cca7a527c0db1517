// Blocks of one size kept by each thread for the next allocation of that size. A layout build
// makes and drops many small shared records (rectangles, element records) within moments;
// taking a block from the thread's stack of freed ones costs a few loads and stores, where
// the general allocator spends far more once its own small cache of each size overflows.
//
// A block freed on another thread joins that thread's stack. What a thread still keeps when
// it ends goes back to the general allocator. Built for the address sanitizer, every block
// comes from and goes back to the general allocator, so that a use after free is still seen.
#pragma once

#include <cstddef>
#include <new>

namespace platform {

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_RECYCLING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_RECYCLING 0
#endif
#endif
#ifndef PLATFORM_RECYCLING
#define PLATFORM_RECYCLING 1
#endif

template <std::size_t Bytes>
class Recycler {
public:
    static void* take() {
#if PLATFORM_RECYCLING
        Stack& s = stack_;
        if (s.count > 0) return s.blocks[--s.count];
#endif
        return ::operator new(Bytes);
    }

    static void give(void* block) noexcept {
#if PLATFORM_RECYCLING
        Stack& s = stack_;
        if (!s.closed && s.count < kKept) {
            if (!s.armed) arm();
            s.blocks[s.count++] = block;
            return;
        }
#endif
        ::operator delete(block, Bytes);
    }

private:
    static constexpr int kKept = 64;
    // Trivial, so that reaching it needs no guard of first use, and it stays usable while the
    // thread's other objects are destroyed after the blocks were handed back.
    struct Stack {
        void* blocks[kKept];
        int count;
        bool armed;
        bool closed;
    };
    static inline thread_local Stack stack_{};

    // Made on the first block a thread keeps: at the thread's end it frees what is kept and
    // lets later frees go straight to the general allocator.
    struct Drain {
        ~Drain() {
            Stack& s = stack_;
            s.closed = true;
            while (s.count > 0) ::operator delete(s.blocks[--s.count], Bytes);
        }
    };
    static void arm() noexcept {
        thread_local Drain drain;
        (void)drain;
        stack_.armed = true;
    }
};

// An allocator for std::allocate_shared that takes single objects from the recycler of their size.
template <class T>
struct RecyclingAllocator {
    using value_type = T;
    RecyclingAllocator() noexcept = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1) return static_cast<T*>(Recycler<sizeof(T)>::take());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1) return Recycler<sizeof(T)>::give(p);
        ::operator delete(p, n * sizeof(T));
    }
    template <class U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform
