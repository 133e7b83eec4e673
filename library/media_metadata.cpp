// Placeholder until the header readers land: every answer is absent.
#include "library/media_metadata.h"

namespace ferrypic {

std::optional<nlohmann::json> MediaMetaData::exifDictionary(const std::filesystem::path&) const {
  return std::nullopt;
}

std::optional<std::string> MediaMetaData::imageContentIdentifier(
    const std::filesystem::path&) const {
  return std::nullopt;
}

std::optional<std::string> MediaMetaData::videoContentIdentifier(
    const std::filesystem::path&) const {
  return std::nullopt;
}

}  // namespace ferrypic
