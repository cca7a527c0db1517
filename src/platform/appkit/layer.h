// Layers: a tree of rectangles with colours, beside the view tree. A layer's frame is in its
// superlayer's coordinates; layers are not flipped against each other, so conversion between
// two layers of one tree only adds and subtracts origins.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/color.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class CALayer : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    using Ref = std::shared_ptr<CALayer>;

    // The class-side factory: a new layer with a zero frame.
    static Ref layer() { return std::make_shared<CALayer>(); }

    CGRect frame() const { return frame_; }
    // A frame may have a negative width or height (it is kept as given, and measured on its
    // standardized form); it must be finite (std::invalid_argument otherwise).
    void setFrame(CGRect frame);
    CGRect bounds() const { return CGRect{bounds_origin_, frame_.size}; }
    void setBounds(CGRect bounds);
    CGPoint position() const;

    std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }
    // None until the first sublayer is added, then the list (empty again after removals).
    const std::optional<std::vector<Ref>>& sublayers() const { return sublayers_; }
    // Adds the layer in front of the others, taking it from its old superlayer first.
    void addSublayer(const Ref& layer);
    void insertSublayer_atIndex(const Ref& layer, unsigned index);
    void removeFromSuperlayer();
    bool is_descendant_of(const CALayer& ancestor) const;

    // A null layer means the coordinates of this layer's root.
    CGPoint convertPoint_toLayer(CGPoint point, const CALayer* layer) const;
    CGPoint convertPoint_fromLayer(CGPoint point, const CALayer* layer) const;
    CGRect convertRect_toLayer(CGRect rect, const CALayer* layer) const;
    CGRect convertRect_fromLayer(CGRect rect, const CALayer* layer) const;

    CGColorRef backgroundColor() const { return background_color_; }
    void setBackgroundColor(const CGColorRef& color);
    CGColorRef borderColor() const { return border_color_; }
    void setBorderColor(const CGColorRef& color);
    CGFloat borderWidth() const { return border_width_; }
    void setBorderWidth(CGFloat width);
    CGFloat cornerRadius() const { return corner_radius_; }
    void setCornerRadius(CGFloat radius);
    float opacity() const { return opacity_; }
    void setOpacity(float opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return masks_to_bounds_; }
    void setMasksToBounds(bool masks);
    const std::string& name() const { return name_; }
    void setName(std::string name);

private:
    CGRect frame_{};
    CGPoint bounds_origin_{};
    std::weak_ptr<CALayer> superlayer_;
    std::optional<std::vector<Ref>> sublayers_;
    CGColorRef background_color_;
    CGColorRef border_color_;
    CGFloat border_width_ = 0;
    CGFloat corner_radius_ = 0;
    float opacity_ = 1;
    bool hidden_ = false;
    bool masks_to_bounds_ = false;
    std::string name_;

    void insert(const Ref& layer, std::size_t index);
    CGPoint to_root(CGPoint point) const;
    CGPoint from_root(CGPoint point) const;
};

class CAGradientLayer : public CALayer {
    TESSALY_RUNTIME_CLASS
public:
    CAGradientLayer() = default;

    const std::vector<CGColorRef>& colors() const { return colors_; }
    void setColors(std::vector<CGColorRef> colors);
    // Where each colour stands along the gradient (0…1); empty: spread evenly.
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> locations);
    CGPoint startPoint() const { return start_; }
    void setStartPoint(CGPoint point);
    CGPoint endPoint() const { return end_; }
    void setEndPoint(CGPoint point);

private:
    std::vector<CGColorRef> colors_;
    std::vector<double> locations_;
    CGPoint start_{0.5, 0};
    CGPoint end_{0.5, 1};
};

}  // namespace platform::appkit
