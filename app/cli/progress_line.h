#pragma once

// Shows the progress overlay of the key window as one line on stderr, rewritten in place, when
// stderr is a terminal; does nothing otherwise. Main thread.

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

}  // namespace ferrypic::cli
