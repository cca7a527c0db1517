// NSIndexPath: a list of indexes naming a place in a tree of nested lists (1.4.2).
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSIndexPath : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSIndexPath() = default;
    explicit NSIndexPath(std::vector<NSUInteger> indexes) : indexes_(std::move(indexes)) {}
    static std::shared_ptr<NSIndexPath> indexPathWithIndex(NSUInteger index);
    static std::shared_ptr<NSIndexPath> indexPathWithIndexes(std::vector<NSUInteger> indexes);

    NSUInteger length() const { return indexes_.size(); }
    // The index at `position`; NSNotFound past the end.
    NSUInteger indexAtPosition(NSUInteger position) const;
    std::shared_ptr<NSIndexPath> indexPathByAddingIndex(NSUInteger index) const;
    const std::vector<NSUInteger>& indexes() const { return indexes_; }

    // "<NSIndexPath: 0x…> {length = 3, path = 1 - 4 - 2}"
    std::string describe() const override;

private:
    std::vector<NSUInteger> indexes_;
};

}  // namespace platform::appkit
