// Layer trees: CALayerHelpers is both the layout of a tree of layers and the helper layout of
// every layer (elements added in a layer's block become its sublayers); gradient layers also
// take colour lists. The layer frame words and relative placement words are CALayerHelpers'
// words by name (layer_frame_words.cpp), also on a layout class derived from it.
#pragma once

#include "dezize_riv/tree_layout.h"

namespace DezizeRiv {

class CALayerHelpers : public TreeLayout {
    TESSALY_RUNTIME_CLASS
public:
    using TreeLayout::TreeLayout;

    void add_child(const Value& element);
    void remove_child(const Value& element);
    // The root layer, built on the first call.
    Value layer() { return view(); }

protected:
    // A new layer of the registered class.
    Value default_root() override;
};

class CAGradientLayerHelpers : public CALayerHelpers {
    TESSALY_RUNTIME_CLASS
public:
    using CALayerHelpers::CALayerHelpers;

    // Gives the current gradient layer the colours, each platform colour as its reference
    // form; returns the list the layer received.
    Value colors(const Value& colors);
};

}  // namespace DezizeRiv
