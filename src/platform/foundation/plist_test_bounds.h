// For tests of the property-list bounds: lowers kMaxDocumentBytes and kMaxValueBytes in this
// process while it lives, for readers and writers alike, so that a test of a bound reads and
// writes documents of kilobytes rather than the tens of megabytes the bounds allow. Programs
// never include it.
#pragma once

#include <cstddef>

namespace platform::plist {

class LoweredBounds {
public:
    // Neither may be more than the bound it lowers. Made and ended while no other thread reads
    // or writes a property list.
    LoweredBounds(std::size_t document_bytes, std::size_t value_bytes);
    ~LoweredBounds();
    LoweredBounds(const LoweredBounds&) = delete;
    LoweredBounds& operator=(const LoweredBounds&) = delete;

private:
    std::size_t document_bytes_, value_bytes_;  // the bounds it replaced
};

}  // namespace platform::plist
