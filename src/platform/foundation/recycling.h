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

// Up to `Kept` items a thread has given up, for its next ones. What the thread still keeps
// when it ends goes to `Release`. Without recycling nothing is kept.
template <class T, int Kept, void (*Release)(T*) noexcept>
class ThreadKept {
public:
    // A kept item, or nullptr.
    static T* take() noexcept {
#if PLATFORM_RECYCLING
        Stack& s = stack_;
        if (s.count > 0) return s.items[--s.count];
#endif
        return nullptr;
    }
    // Whether `item` is kept; when not, it is still the caller's.
    static bool keep(T* item) noexcept {
#if PLATFORM_RECYCLING
        Stack& s = stack_;
        if (!s.closed && s.count < Kept) {
            if (!s.armed) arm();
            s.items[s.count++] = item;
            return true;
        }
#endif
        (void)item;
        return false;
    }

private:
    // Trivial, so that reaching it needs no guard of first use, and it stays usable while the
    // thread's other objects are destroyed after the items were handed back.
    struct Stack {
        T* items[Kept];
        int count;
        bool armed;
        bool closed;
    };
    static inline thread_local Stack stack_{};

    // Made on the first item a thread keeps: at the thread's end it releases what is kept and
    // lets later items go straight to the caller's own release.
    struct Drain {
        ~Drain() {
            Stack& s = stack_;
            s.closed = true;
            while (s.count > 0) Release(s.items[--s.count]);
        }
    };
    static void arm() noexcept {
        thread_local Drain drain;
        (void)drain;
        stack_.armed = true;
    }
};

// Gives memory back, with its size where the compiler knows sized deallocation (clang only
// with -fsized-deallocation): the allocator then need not look it up.
inline void delete_sized(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__cpp_sized_deallocation)
    ::operator delete(block, bytes);
#else
    ::operator delete(block);
#endif
}

template <std::size_t Bytes>
void release_block(void* block) noexcept {
    delete_sized(block, Bytes);
}

template <std::size_t Bytes>
class Recycler {
public:
    static void* take() {
        if (void* block = Kept::take()) return block;
        return ::operator new(Bytes);
    }
    static void give(void* block) noexcept {
        if (!Kept::keep(block)) release_block<Bytes>(block);
    }

private:
    using Kept = ThreadKept<void, 64, &release_block<Bytes>>;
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
        delete_sized(p, n * sizeof(T));
    }
    template <class U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform
