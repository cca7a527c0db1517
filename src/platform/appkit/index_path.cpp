/*
 * Holds an ordered list of indexes that the methods here read but never change. Extending a path
 * copies the list into a new object, so whoever holds the shorter path sees no difference.
 */
#include "platform/appkit/index_path.h"

#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::ClassBuilder;

const runtime::Class& NSIndexPath::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSIndexPath>("NSIndexPath", runtime::Object::runtime_class())
            .class_method("indexPathWithIndex:", [](const runtime::Class&, NSUInteger index) { return indexPathWithIndex(index); })
            .method("length", &NSIndexPath::length)
            .method("indexAtPosition:", &NSIndexPath::indexAtPosition)
            .method("indexPathByAddingIndex:", &NSIndexPath::indexPathByAddingIndex)
            .build();
    return cls;
}

std::shared_ptr<NSIndexPath> NSIndexPath::indexPathWithIndex(NSUInteger index) {
    return std::make_shared<NSIndexPath>(std::vector<NSUInteger>{index});
}

std::shared_ptr<NSIndexPath> NSIndexPath::indexPathWithIndexes(std::vector<NSUInteger> indexes) {
    return std::make_shared<NSIndexPath>(std::move(indexes));
}

// A position past the end answers NSNotFound instead of throwing: for the path 4, 7, position 1
// gives 7 and position 2 gives NSNotFound. An empty path answers it for every position.
NSUInteger NSIndexPath::indexAtPosition(NSUInteger position) const {
    return position < indexes_.size() ? indexes_[position] : static_cast<NSUInteger>(NSNotFound);
}

std::shared_ptr<NSIndexPath> NSIndexPath::indexPathByAddingIndex(NSUInteger index) const {
    auto indexes = indexes_;
    indexes.push_back(index);
    return std::make_shared<NSIndexPath>(std::move(indexes));
}

std::string NSIndexPath::describe() const {
    std::string path;
    // The separator goes before each index but the first, so 1 and 4 read "1 - 4"; an empty path
    // leaves the text blank.
    for (std::size_t i = 0; i < indexes_.size(); ++i) path += (i ? " - " : "") + std::to_string(indexes_[i]);
    return runtime::Object::describe() + " {length = " + std::to_string(indexes_.size()) + ", path = " + path + "}";
}

}  // namespace platform::appkit
