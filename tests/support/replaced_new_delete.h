// Operator new and delete of a test program that watches or limits its allocations. Every form
// that allocates is replaced, on malloc, and so is every form that frees, on free: a block the
// library allocates with a form left out (a sort's temporary buffer takes the nothrow one) and
// frees through a replaced one is a mismatch the address sanitizer rightly reports.
//
// Included by exactly one source file of a program (a program has one operator new), which
// defines the two allocations and the release below.
#pragma once

#include <cstdlib>
#include <new>

// What `new` gives, or std::bad_alloc.
void* replaced_new(std::size_t size);
// What `new (std::nothrow)` gives, or nullptr.
void* replaced_new_nothrow(std::size_t size) noexcept;
// Gives back what either gave (or nothing, for a null pointer), to free().
void replaced_delete(void* p) noexcept;

void* operator new(std::size_t size) { return replaced_new(size); }
void* operator new[](std::size_t size) { return replaced_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return replaced_new_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return replaced_new_nothrow(size); }
void operator delete(void* p) noexcept { replaced_delete(p); }
void operator delete[](void* p) noexcept { replaced_delete(p); }
void operator delete(void* p, std::size_t) noexcept { replaced_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { replaced_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { replaced_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { replaced_delete(p); }
