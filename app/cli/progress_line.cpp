/*
 * Mirrors the key window's progress overlay onto stderr as one rewritten line, and runs the main
 * queue around work that may raise that overlay. runWithOverlay creates the key window, then
 * builds a ProgressLine, calls start, and calls update from runUntil's predicate on each check
 * until done holds and no ProgressBar is left. ProgressLine remembers the text it last drew and
 * writes only when that text changes.
 */
#include "app/cli/progress_line.h"

#include <unistd.h>

#include <chrono>
#include <ostream>

#include "browser/progress_bar.h"
#include "platform/dispatch/queue.h"

namespace ferrypic::cli {

// Enabled only when stderr is a terminal, so redirected output never receives the carriage returns
// or escape codes.
ProgressLine::ProgressLine(std::ostream& err) : err_(err), enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  // "\r\x1b[K" moves to column zero and erases to the end of the line, so the terminal is left
  // clean.
  if (enabled_ && !shown_.empty()) err_ << "\r\x1b[K" << std::flush;
}

void ProgressLine::update() {
  if (!enabled_) return;
  std::string text;
  auto overlays = ui::findViews<ProgressBar>(ui::Window::keyWindow());
  if (!overlays.empty()) {
    const auto& overlay = overlays.back();
    // The ring counted last: the second ring once it is up, else the first (or the card).
    const auto& title = overlay->secondTitle->superview() ? overlay->secondTitle
                                                          : overlay->firstTitle;
    text = title->text;
    if (!overlay->percentLabel->text.empty()) text += "  " + overlay->percentLabel->text;
  }
  // An empty text differing from a shown one clears the line once the overlay is gone.
  if (text == shown_) return;
  shown_ = text;
  err_ << "\r\x1b[K" << text << std::flush;
}

void runWithOverlay(std::ostream& err, const std::function<void()>& start,
                    const std::function<bool()>& done) {
  auto window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {1024, 768}});
  window->makeKeyAndVisible();
  {
    ProgressLine progress(err);
    start();
    mainQueue()->runUntil(
        [&] {
          progress.update();
          return done() && ui::findViews<ProgressBar>(window).empty();
        },
        std::chrono::hours(24 * 365));
  }
  // The window was made key above, so it is cleared only after the progress line has been erased.
  ui::Window::clearKeyWindow();
}

}  // namespace ferrypic::cli
