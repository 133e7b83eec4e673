/*
 * Maintains the view tree and the process-wide key window. Parents own their subviews, and
 * children hold weak links back to them.
 */
#include "platform/ui/view.h"

#include <algorithm>

namespace ferrypic::ui {

void View::setCenter(Point c) {
  // A 100 × 40 frame centred at (50, 20) gets origin (0, 0); its size is kept.
  frame.origin = {c.x - frame.size.width / 2, c.y - frame.size.height / 2};
}

void View::addSubview(std::shared_ptr<View> view) {
  // Detaching first keeps a view in at most one superview.
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(std::move(view));
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  std::erase_if(parent->subviews_, [this](const auto& v) { return v.get() == this; });
}

std::shared_ptr<Window> View::window() const {
  std::shared_ptr<const View> view = shared_from_this();
  // Walks up the superview links and returns the first view, starting with this one, that is a
  // Window.
  while (view) {
    if (auto window = std::dynamic_pointer_cast<const Window>(view)) {
      return std::const_pointer_cast<Window>(window);
    }
    view = view->superview();
  }
  return nullptr;
}

BlurView::BlurView(BlurStyle blurStyle, Rect initialFrame)
    : View(initialFrame),
      style(blurStyle),
      contentView_(std::make_shared<View>(Rect{{0, 0}, initialFrame.size})) {}

std::shared_ptr<BlurView> BlurView::make(BlurStyle blurStyle, Rect initialFrame) {
  auto view = std::make_shared<BlurView>(blurStyle, initialFrame);
  // This is done after construction because weak_from_this, which addSubview uses, is empty until
  // a shared_ptr owns the view.
  view->addSubview(view->contentView_);
  return view;
}

namespace {
std::shared_ptr<Window>& keyWindowSlot() {
  // The slot is allocated on the heap and never deleted, so it is never destroyed at exit.
  static auto* slot = new std::shared_ptr<Window>();
  return *slot;
}
}  // namespace

void Window::makeKeyAndVisible() {
  keyWindowSlot() = std::static_pointer_cast<Window>(shared_from_this());
}

std::shared_ptr<Window> Window::keyWindow() { return keyWindowSlot(); }

void Window::clearKeyWindow() { keyWindowSlot().reset(); }

}  // namespace ferrypic::ui
