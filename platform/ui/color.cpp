/*
 * Looks up the application's named colours in a fixed table.
 */
#include "platform/ui/color.h"

namespace ferrypic::ui {
namespace {

struct NamedColor {
  std::string_view name;
  Color color;
};

// The application's colour resources.
constexpr NamedColor kNamedColors[] = {
    {"percentOne", {0.20, 0.47, 0.96, 1}},
    {"percentOneBackground", {0.20, 0.47, 0.96, 0.25}},
    {"percentTwoBackground", {1.00, 0.80, 0.00, 0.25}},
    {"textLbl", {0.15, 0.15, 0.17, 1}},
    {"test", {0.85, 0.62, 0.00, 1}},
};

}  // namespace

// A linear scan returns the first entry whose name matches exactly, case included; an unknown name
// gives nullopt.
std::optional<Color> namedColor(std::string_view name) {
  for (const auto& entry : kNamedColors) {
    if (entry.name == name) return entry.color;
  }
  return std::nullopt;
}

}  // namespace ferrypic::ui
