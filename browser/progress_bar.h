#pragma once

// The overlay that covers the whole window during a long pass over the media. Two looks: two
// concentric rings ("Preparing media" inside, "Detecting Live Photos" outside) for the scan, and a
// card with one ring for the save and for tag detection. The overlay does no work of its own:
// the pass sets the total, steps it per finished item and dismisses it.
//
// Threads: creation, the set-up calls and setProgress run on the main thread. step() and
// dismiss() may be called from any thread; they post their display work to the main queue, so
// updates arrive in the order they were made, and the removal after every earlier update.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/ui/view.h"

namespace ferrypic {

class ProgressBar : public ui::View {
 public:
  enum class Indicator { first, second };

  // Takes the key window's frame, whatever `frame` asks, and puts itself over the key window at
  // once. Without a key window it keeps `frame` and stays off screen (it still counts).
  static std::shared_ptr<ProgressBar> make(ui::Rect requestedFrame = {});
  explicit ProgressBar(ui::Rect initialFrame);

  // Total number of items of the ring being counted, and items finished so far. Set by the
  // caller; thread-safe.
  double countWhat() const;
  void setCountWhat(double total);
  double counter() const;
  void setCounter(double finished);

  void setupIndicator(Indicator indicator);
  void setupCard();

  // Counts one finished item and posts the display of the new fraction. The increment and the
  // fraction computed from it are one atomic step. With a total of 0 the ring shows full.
  void step(Indicator indicator);
  // Shows `fraction` on the ring: stroke end, percentage truncated toward zero plus " %", and the
  // ring's title greyed once the fraction passes 0.99.
  void setProgress(Indicator indicator, double fraction);
  // Posts the removal of the overlay from the window.
  void dismiss();

  const std::shared_ptr<ui::Label> firstTitle = std::make_shared<ui::Label>();
  const std::shared_ptr<ui::Label> secondTitle = std::make_shared<ui::Label>();
  const std::shared_ptr<ui::Label> percentLabel = std::make_shared<ui::Label>();
  const std::shared_ptr<ui::ShapeLayer> percentOneBackground = std::make_shared<ui::ShapeLayer>();
  const std::shared_ptr<ui::ShapeLayer> percentTwoBackground = std::make_shared<ui::ShapeLayer>();
  const std::shared_ptr<ui::ShapeLayer> percentOne = std::make_shared<ui::ShapeLayer>();
  const std::shared_ptr<ui::ShapeLayer> percentTwo = std::make_shared<ui::ShapeLayer>();

 private:
  // Shapes one ring: a full clockwise circle of `radius` centred on `center` (the overlay's own
  // centre when nothing), turned so that its stroke starts at 12 o'clock.
  void configureRing(ui::ShapeLayer& layer, std::optional<ui::Point> center, ui::Color fillColor,
                     std::optional<ui::Color> strokeColor, double lineWidth, double radius,
                     double strokeEnd);
  void setupPercentLabel(double fontSize);

  mutable std::mutex countMutex_;
  double countWhat_ = 0;
  double counter_ = 0;
};

}  // namespace ferrypic
