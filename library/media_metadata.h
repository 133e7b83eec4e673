#pragma once

// Reads the metadata Ferrypic looks at, from file headers only (never pixel or sample data):
// - the Exif dictionary of an image ("{Exif}" of image 0), with values typed as an image reader
//   gives them: integers as integers, rationals as reals, ASCII as text, UserComment decoded
//   from its character-code header, multi-valued entries as arrays; keys are the Exif tag names
//   ("CustomRendered", "LensModel", "UserComment", ...);
// - the content identifier of a still image: entry "17" (text) of its Apple maker note;
// - the content identifier of a QuickTime movie: the first
//   "com.apple.quicktime.content.identifier" item of its metadata, when it is text.
// Each answer is absent when the file cannot be opened or parsed as that kind of file or lacks
// the entry; damaged files never crash, hang or allocate by an untrusted length.
//
// Stateless and thread-safe: make one wherever it is needed.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ferrypic {

class MediaMetaData {
 public:
  // A JSON object when present.
  std::optional<nlohmann::json> exifDictionary(const std::filesystem::path& url) const;
  std::optional<std::string> imageContentIdentifier(const std::filesystem::path& url) const;
  std::optional<std::string> videoContentIdentifier(const std::filesystem::path& url) const;
};

}  // namespace ferrypic
