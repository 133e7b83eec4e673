#pragma once

// The toolkit-free UI object model: views, labels, blur views and the window, with layout
// constraints kept as data. Screens are written against it; the Qt layer renders it and feeds
// input back. Every object here belongs to the main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"

namespace ferrypic::ui {

class View;
class Window;

enum class FontWeight { regular, medium, semibold, bold };

struct Font {
  double pointSize = 17;
  FontWeight weight = FontWeight::regular;
  static Font systemFont(double size, FontWeight weight = FontWeight::regular) {
    return {size, weight};
  }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class TextAlignment { natural, left, center, right };

enum class LayoutAttribute { top, bottom, left, right, centerX, centerY, width, height };

// One edge or dimension of a view, or of its safe area.
struct LayoutAnchor {
  std::weak_ptr<View> view;
  LayoutAttribute attribute = LayoutAttribute::top;
  bool safeArea = false;
};

// first = second + constant.
struct LayoutConstraint {
  LayoutAnchor first;
  LayoutAnchor second;
  double constant = 0;
};

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect initialFrame = {}) : frame(initialFrame), layer_(std::make_shared<Layer>()) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame;
  bool hidden = false;
  std::optional<Color> backgroundColor;
  bool clipsToBounds = false;
  bool translatesAutoresizingMaskIntoConstraints = true;

  Rect bounds() const { return {{0, 0}, frame.size}; }
  Point center() const { return frame.center(); }
  void setCenter(Point center);

  const std::shared_ptr<Layer>& layer() const { return layer_; }

  void addSubview(std::shared_ptr<View> view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  // The window this view is in, or nothing.
  std::shared_ptr<Window> window() const;

  LayoutAnchor anchor(LayoutAttribute attribute) { return {weak_from_this(), attribute, false}; }
  LayoutAnchor safeAreaAnchor(LayoutAttribute attribute) {
    return {weak_from_this(), attribute, true};
  }
  void addConstraint(LayoutConstraint constraint) { constraints_.push_back(std::move(constraint)); }
  const std::vector<LayoutConstraint>& constraints() const { return constraints_; }

 private:
  std::shared_ptr<Layer> layer_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::vector<LayoutConstraint> constraints_;
};

class Label : public View {
 public:
  using View::View;
  std::string text;
  Font font;
  std::optional<Color> textColor;  // nothing: the default text colour
  TextAlignment textAlignment = TextAlignment::natural;
  bool enabled = true;  // a disabled label is drawn greyed
};

enum class BlurStyle { light, dark, prominent, regular };

class BlurView : public View {
 public:
  // A blur view with its content view (its first subview) in place.
  static std::shared_ptr<BlurView> make(BlurStyle blurStyle, Rect initialFrame = {});
  BlurView(BlurStyle blurStyle, Rect initialFrame);
  BlurStyle style;
  // Subviews of a blur view go into its content view, which fills it.
  const std::shared_ptr<View>& contentView() const { return contentView_; }

 private:
  std::shared_ptr<View> contentView_;
};

class Window : public View {
 public:
  using View::View;
  EdgeInsets safeAreaInsets;

  // Makes this the key window: the one that overlays and new screens go into.
  void makeKeyAndVisible();
  static std::shared_ptr<Window> keyWindow();
  // Forgets the key window (tests, and the end of a command-line run).
  static void clearKeyWindow();
};

// Finds the views of type T under `root`, depth first, in drawing order.
template <typename T>
std::vector<std::shared_ptr<T>> findViews(const std::shared_ptr<View>& root) {
  std::vector<std::shared_ptr<T>> found;
  if (!root) return found;
  if (auto match = std::dynamic_pointer_cast<T>(root)) found.push_back(match);
  for (const auto& child : root->subviews()) {
    auto more = findViews<T>(child);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

}  // namespace ferrypic::ui
