/*
 * Maintains the layer tree: parents own their sublayers, and children refer back to them weakly.
 */
#include "platform/ui/layer.h"

#include <algorithm>

namespace ferrypic::ui {

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
  insertSublayer(std::move(layer), sublayers_.size());
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
  // Detaching first keeps a layer in at most one parent. When a layer is re-added to the same
  // parent, the clamp below measures the list without it, so an index past the end simply appends.
  layer->removeFromSuperlayer();
  layer->superlayer_ = weak_from_this();
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Layer::removeFromSuperlayer() {
  auto parent = superlayer_.lock();
  superlayer_.reset();
  if (!parent) return;
  std::erase_if(parent->sublayers_, [this](const auto& l) { return l.get() == this; });
}

}  // namespace ferrypic::ui
