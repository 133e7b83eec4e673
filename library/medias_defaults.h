#pragma once

// The application's two stored settings, over the standard settings store:
// "SortMedias" (integer: 0 name order, anything else date order; 1 when absent or not an integer)
// and "FirstLunch" (flag: true once the welcome screen has disappeared).

#include <cstdint>
#include <string>

#include "platform/settings/user_defaults.h"

namespace ferrypic {

class MediasDefaults : public UserDefaults {
 public:
  MediasDefaults() = default;
  explicit MediasDefaults(std::filesystem::path file) : UserDefaults(std::move(file)) {}

  // The value stored under "SortMedias" when it is an integer, otherwise 1.
  std::int64_t savedSortOrder() const;

  const std::string sortMedias = "SortMedias";
  const std::string firstLunch = "FirstLunch";
};

}  // namespace ferrypic
