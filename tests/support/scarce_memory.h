// A program whose memory runs short, on purpose: while a ScarceMemory lives, every request of
// `limit` bytes or more that reaches operator new throws std::bad_alloc, as it does on a machine
// without that much memory left. Smaller requests are served as usual. Tests of what a program
// does when one allocation fails use it instead of the machine's luck.
//
// The operator new and delete that make this (and HeldMemory below) are in scarce_memory.cpp, which a test program
// lists among its sources (a program has one operator new). Requests are refused in every thread.
#pragma once

#include <cstddef>

namespace testsupport {

class ScarceMemory {
public:
    explicit ScarceMemory(std::size_t limit);
    ~ScarceMemory();
    ScarceMemory(const ScarceMemory&) = delete;
    ScarceMemory& operator=(const ScarceMemory&) = delete;

    // How many requests were refused while this one lived.
    std::size_t refused() const;

private:
    std::size_t refused_before_;
};

// Memory that runs out on one thread for one step of a program: while a ScarceOnThisThread lives,
// every allocation that this thread asks of operator new after its first `spared` throws
// std::bad_alloc, whatever its size. Other threads allocate as usual. A test aims it at a step
// by making it where the step begins (a fault hook of the step) and ending it where it ends.
class ScarceOnThisThread {
public:
    explicit ScarceOnThisThread(std::size_t spared = 0);
    ~ScarceOnThisThread();
    ScarceOnThisThread(const ScarceOnThisThread&) = delete;
    ScarceOnThisThread& operator=(const ScarceOnThisThread&) = delete;

    // How many allocations this thread asked for while it lived, and how many were refused.
    std::size_t asked() const;
    std::size_t refused() const;
};

// The most memory that operator new's blocks held at once while a HeldMemory lived, beyond what
// they held when it began: what a program keeps of what it reads, to tell one record held at a
// time from many. Memory that libraries take with malloc directly is not counted. One at a time.
class HeldMemory {
public:
    HeldMemory();
    HeldMemory(const HeldMemory&) = delete;
    HeldMemory& operator=(const HeldMemory&) = delete;

    std::size_t peak() const;

private:
    std::size_t held_before_;
};

}  // namespace testsupport
