#include "library/medias_defaults.h"

namespace ferrypic {

// Returns the stored "SortMedias" integer; a missing or non-integer value gives 1.
std::int64_t MediasDefaults::savedSortOrder() const {
  std::optional<DefaultsValue> value = valueForKey(sortMedias);
  if (value) {
    if (const auto* order = std::get_if<std::int64_t>(&*value)) return *order;
  }
  return 1;
}

}  // namespace ferrypic
