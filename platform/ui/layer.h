#pragma once

// Drawing layers: a tree of layers inside each view, and shape layers that stroke a path.
// Main thread only, like every object of the UI model.

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace ferrypic::ui {

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  virtual ~Layer() = default;

  void addSublayer(std::shared_ptr<Layer> layer);
  // Index 0 is drawn first, behind every other sublayer.
  void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
  void removeFromSuperlayer();
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }

  Point position;
  double zRotation = 0;  // radians about the z axis
  double cornerRadius = 0;
  bool masksToBounds = false;

 private:
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
};

enum class LineCap { butt, round, square };

// A circular arc around `center` in the layer's own coordinates.
struct ArcPath {
  Point center;
  double radius = 0;
  double startAngle = 0;
  double endAngle = 0;
  bool clockwise = true;
};

class ShapeLayer final : public Layer {
 public:
  std::optional<ArcPath> path;
  std::optional<Color> fillColor;
  std::optional<Color> strokeColor;  // nothing: the path is not stroked
  double lineWidth = 1;
  LineCap lineCap = LineCap::butt;
  double strokeEnd = 1;  // fraction of the path stroked, from its start
};

}  // namespace ferrypic::ui
