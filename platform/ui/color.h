#pragma once

// Colours and the named colours that are resources of the application.

#include <optional>
#include <string_view>

namespace ferrypic::ui {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Color clear() { return {0, 0, 0, 0}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color systemBackground() { return white(); }
  static Color systemYellow() { return {1.0, 0.8, 0.0, 1}; }
  static Color label() { return black(); }

  friend bool operator==(const Color&, const Color&) = default;
};

// The colour resource of that name, or nothing when the application has none.
std::optional<Color> namedColor(std::string_view name);

}  // namespace ferrypic::ui
