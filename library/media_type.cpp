/*
 * Classifies a path by its lower-cased extension, checking the image table before the video table.
 */
#include "library/media_type.h"

#include <algorithm>

#include "library/media.h"

namespace ferrypic {

MediaClass MediaType::classify() const {
  const std::string extension = lowercasedExtension(path);
  // A name with no extension, such as README, is never media.
  if (extension.empty()) return MediaClass::notMedia;
  auto contains = [&](const auto& table) {
    return std::find(table.begin(), table.end(), extension) != table.end();
  };
  if (contains(supportedImages)) return MediaClass::photo;
  if (contains(supportedVideos)) return MediaClass::video;
  return MediaClass::notMedia;
}

}  // namespace ferrypic
