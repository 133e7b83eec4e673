/*
 * Builds and drives a full-window progress overlay in one of two looks, either rings with titles
 * or a blurred card with one ring, and holds the counts that feed it. The total and the finished
 * count share countMutex_, so any thread may set or step them. step() turns them into a fraction
 * under that lock and posts setProgress to the main queue, where every layer and label change
 * happens. The expected order is make, setCountWhat, one set-up call, then steps, and dismiss
 * last.
 */
#include "browser/progress_bar.h"

#include <cmath>
#include <numbers>
#include <string>

#include "platform/dispatch/queue.h"

namespace ferrypic {

using ui::LayoutAttribute;

// An overlay made without a key window is not attached anywhere, but its counting and posts still
// work.
std::shared_ptr<ProgressBar> ProgressBar::make(ui::Rect requestedFrame) {
  auto window = ui::Window::keyWindow();
  auto overlay = std::make_shared<ProgressBar>(window ? window->frame : requestedFrame);
  if (window) window->addSubview(overlay);
  return overlay;
}

ProgressBar::ProgressBar(ui::Rect initialFrame) : View(initialFrame) {}

double ProgressBar::countWhat() const {
  std::lock_guard lock(countMutex_);
  return countWhat_;
}

void ProgressBar::setCountWhat(double total) {
  std::lock_guard lock(countMutex_);
  countWhat_ = total;
}

double ProgressBar::counter() const {
  std::lock_guard lock(countMutex_);
  return counter_;
}

void ProgressBar::setCounter(double finished) {
  std::lock_guard lock(countMutex_);
  counter_ = finished;
}

void ProgressBar::configureRing(ui::ShapeLayer& layer, std::optional<ui::Point> center,
                                ui::Color fillColor, std::optional<ui::Color> strokeColor,
                                double lineWidth, double radius, double strokeEnd) {
  // The path is drawn around the origin and moved into place by position, so the rotation turns
  // the ring about its own centre.
  const ui::Point c = center.value_or(bounds().center());
  layer.path = ui::ArcPath{{0, 0}, radius, 0, 2 * std::numbers::pi, true};
  layer.position = c;
  layer.zRotation = -std::numbers::pi / 2;
  layer.fillColor = fillColor;
  layer.strokeColor = strokeColor;
  layer.lineWidth = lineWidth;
  layer.lineCap = ui::LineCap::round;
  layer.strokeEnd = strokeEnd;
}

void ProgressBar::setupPercentLabel(double fontSize) {
  percentLabel->frame.size = {100, 100};
  percentLabel->font = ui::Font::systemFont(fontSize, ui::FontWeight::medium);
  percentLabel->textColor = ui::namedColor("textLbl");
  percentLabel->textAlignment = ui::TextAlignment::center;
}

void ProgressBar::setupIndicator(Indicator indicator) {
  setupPercentLabel(22);
  percentLabel->setCenter(bounds().center());
  addSubview(percentLabel);
  backgroundColor = ui::Color::systemBackground();

  // Captures by reference, so it is only used while this call runs. It turns off autoresizing
  // constraints and pins both side edges to the safe area with no inset.
  auto pinToSafeArea = [&](const std::shared_ptr<ui::Label>& title) {
    title->translatesAutoresizingMaskIntoConstraints = false;
    addConstraint({title->anchor(LayoutAttribute::left), safeAreaAnchor(LayoutAttribute::left), 0});
    addConstraint(
        {title->anchor(LayoutAttribute::right), safeAreaAnchor(LayoutAttribute::right), 0});
  };

  // Backgrounds get strokeEnd 1, a full circle, and fills start at 0. The first ring has radius
  // 75, inside the second ring's 84.
  if (indicator == Indicator::first) {
    configureRing(*percentOneBackground, std::nullopt, ui::Color::clear(),
                  ui::namedColor("percentOneBackground"), 10, 75, 1);
    configureRing(*percentOne, std::nullopt, ui::Color::clear(), ui::namedColor("percentOne"), 8,
                  75, 0);
    layer()->addSublayer(percentOneBackground);
    layer()->addSublayer(percentOne);
    firstTitle->text = "Preparing media";
    firstTitle->textColor = ui::namedColor("percentOneBackground");
    firstTitle->font = ui::Font::systemFont(20, ui::FontWeight::medium);
    firstTitle->textAlignment = ui::TextAlignment::center;
    addSubview(firstTitle);
    addConstraint({firstTitle->anchor(LayoutAttribute::top), safeAreaAnchor(LayoutAttribute::top),
                   40});
    pinToSafeArea(firstTitle);
  } else {
    configureRing(*percentTwoBackground, std::nullopt, ui::Color::clear(),
                  ui::namedColor("percentTwoBackground"), 10, 84, 1);
    configureRing(*percentTwo, std::nullopt, ui::Color::clear(), ui::Color::systemYellow(), 8, 84,
                  0);
    // Inserted at index 0 so the outer background sits behind the first ring's layers, while its
    // fill is added on top of everything.
    layer()->insertSublayer(percentTwoBackground, 0);
    layer()->addSublayer(percentTwo);
    secondTitle->text = "Detecting Live Photos";
    secondTitle->textColor = ui::namedColor("test");
    secondTitle->font = ui::Font::systemFont(20, ui::FontWeight::medium);
    secondTitle->textAlignment = ui::TextAlignment::center;
    addSubview(secondTitle);
    // Places the second title 12 below firstTitle, which only the first branch adds to the
    // overlay.
    addConstraint({secondTitle->anchor(LayoutAttribute::top),
                   firstTitle->anchor(LayoutAttribute::bottom), 12});
    pinToSafeArea(secondTitle);
  }
}

void ProgressBar::setupCard() {
  auto backdrop = ui::BlurView::make(ui::BlurStyle::dark, bounds());
  // The card is 250 by 300. The container's top sits 50 down and its other edges meet the content
  // view, which matches its 250 by 250 frame, and the ring sits at that container's centre (125,
  // 125).
  auto card = ui::BlurView::make(ui::BlurStyle::prominent, {{0, 0}, {250, 300}});
  card->layer()->cornerRadius = 20;
  card->clipsToBounds = true;
  card->setCenter(bounds().center());
  const auto& content = card->contentView();

  firstTitle->font = ui::Font::systemFont(18, ui::FontWeight::medium);
  firstTitle->textAlignment = ui::TextAlignment::center;
  firstTitle->text = "Saving to Camera Roll";
  firstTitle->translatesAutoresizingMaskIntoConstraints = false;

  auto container = std::make_shared<ui::View>(ui::Rect{{0, 0}, {250, 250}});
  container->clipsToBounds = true;
  container->translatesAutoresizingMaskIntoConstraints = false;
  const ui::Point ringCenter{125, 125};
  configureRing(*percentOneBackground, ringCenter, ui::Color::clear(),
                ui::namedColor("percentOneBackground"), 18, 75, 1);
  configureRing(*percentOne, ringCenter, ui::Color::clear(), ui::namedColor("percentOne"), 8, 75,
                0);
  setupPercentLabel(25);
  percentLabel->setCenter(ringCenter);
  container->layer()->addSublayer(percentOneBackground);
  container->layer()->addSublayer(percentOne);
  container->addSubview(percentLabel);

  content->addSubview(container);
  content->addSubview(firstTitle);
  addSubview(backdrop);
  addSubview(card);

  card->addConstraint(
      {firstTitle->anchor(LayoutAttribute::top), content->anchor(LayoutAttribute::top), 40});
  card->addConstraint(
      {firstTitle->anchor(LayoutAttribute::left), content->anchor(LayoutAttribute::left), 0});
  card->addConstraint(
      {firstTitle->anchor(LayoutAttribute::right), content->anchor(LayoutAttribute::right), 0});
  card->addConstraint(
      {container->anchor(LayoutAttribute::top), content->anchor(LayoutAttribute::top), 50});
  for (auto edge : {LayoutAttribute::left, LayoutAttribute::right, LayoutAttribute::bottom}) {
    card->addConstraint({container->anchor(edge), content->anchor(edge), 0});
  }
}

void ProgressBar::step(Indicator indicator) {
  // Worked example: counter 1 of total 3 gives 100/3 = 33.33, and over 100 that is 0.3333, shown
  // as 33 %. A total of 0 keeps 1, and 2 of 1 gives 2, shown as 200 %.
  double fraction = 1;
  {
    std::lock_guard lock(countMutex_);
    counter_ += 1;
    if (countWhat_ != 0) fraction = (counter_ * 100 / countWhat_) / 100;
  }
  // shared_from_this needs the overlay to be owned by a shared_ptr, as make gives. The captured
  // copy keeps the overlay alive until the post runs.
  auto self = std::static_pointer_cast<ProgressBar>(shared_from_this());
  mainQueue()->async([self, indicator, fraction] { self->setProgress(indicator, fraction); });
}

void ProgressBar::setProgress(Indicator indicator, double fraction) {
  const bool first = indicator == Indicator::first;
  (first ? percentOne : percentTwo)->strokeEnd = fraction;
  // percentLabel is shared by both rings, so it shows whichever ring was updated last.
  percentLabel->text = std::to_string(static_cast<long long>(std::trunc(fraction * 100))) + " %";
  // Compared with 0.99 rather than 1, so 199 of 200 (0.995) greys the title while the label still
  // reads 99 %.
  if (fraction > 0.99) (first ? firstTitle : secondTitle)->enabled = false;
}

void ProgressBar::dismiss() {
  auto self = shared_from_this();
  mainQueue()->async([self] { self->removeFromSuperview(); });
}

}  // namespace ferrypic
