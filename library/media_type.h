#pragma once

// The tables of supported extensions and the rule that classifies a file by its name alone:
// photo, video, or not media. Contents are never examined; a folder named like a photo is
// classified like a file.

#include <array>
#include <filesystem>
#include <string_view>

namespace ferrypic {

enum class MediaClass { photo, video, notMedia };

class MediaType {
 public:
  explicit MediaType(std::filesystem::path file) : path(std::move(file)) {}

  // Images are checked first; an extension in neither table is not media.
  MediaClass classify() const;

  std::filesystem::path path;
  static constexpr std::array<std::string_view, 4> supportedVideos = {"m4v", "mov", "mp4", "3gp"};
  static constexpr std::array<std::string_view, 14> supportedImages = {
      "bmp", "bmpf", "cur", "dng", "gif", "heic", "ico", "jpeg", "jpg", "png", "tif", "tiff",
      "xbm", "icns"};
};

}  // namespace ferrypic
