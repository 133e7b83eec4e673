#pragma once

// Shows the progress overlay of the key window as one line on stderr, rewritten in place, when
// stderr is a terminal; does nothing otherwise. Main thread.

#include <functional>
#include <iosfwd>
#include <string>

namespace ferrypic::cli {

class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err);
  ~ProgressLine();
  // Redraws the line when the overlay's title or percentage changed; clears it once the overlay
  // is gone.
  void update();

 private:
  std::ostream& err_;
  bool enabled_;
  std::string shown_;
};

// Puts up a key window for overlays, calls `start` (which starts work that may cover the window
// with an overlay), then drains the main queue, drawing the progress line, until `done()` holds
// and no overlay is left. Main thread.
void runWithOverlay(std::ostream& err, const std::function<void()>& start,
                    const std::function<bool()>& done);

}  // namespace ferrypic::cli
