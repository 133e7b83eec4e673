/*
 * Maps each Tags case to its raw value and title through one table indexed by the enum's integer
 * value. Lookup by raw value scans kAllTags.
 */
#include "library/tags.h"

namespace ferrypic {
namespace {

struct TagText {
  std::string_view raw;
  std::string_view title;
};

constexpr TagText kTagTexts[] = {
    {"all", "All Media"},     {"video", "Videos"},       {"hdr", "HDR"},
    {"live", "Live Photos"},  {"selfie", "Selfies"},     {"animated", "Animated"},
    {"panorama", "Panoramas"}, {"portrait", "Portrait"}, {"screenShot", "Screenshots"},
};
// The rows must follow the declaration order; this assert checks only their count.
static_assert(std::size(kTagTexts) == kAllTags.size());

}  // namespace

std::string_view rawValue(Tags tag) { return kTagTexts[static_cast<int>(tag)].raw; }

std::string_view displayTitle(Tags tag) { return kTagTexts[static_cast<int>(tag)].title; }

std::optional<Tags> tagsFromRawValue(std::string_view raw) {
  for (Tags tag : kAllTags) {
    if (rawValue(tag) == raw) return tag;
  }
  return std::nullopt;
}

}  // namespace ferrypic
