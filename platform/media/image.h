#pragma once

// Decoded pictures, small ones only: a thumbnail read from an image file, or a movie frame, and
// their JPEG writing. Backed by libvips; no caller sees a vips type. Instances are values that
// share their pixels; each may be used from any one thread at a time.

#include <filesystem>
#include <memory>

#include "platform/core/result.h"

namespace ferrypic {

class Image {
 public:
  // Image 0 of the file at `path`, with its orientation applied, scaled down (never up) so that
  // its longest side is at most `maxPixelSize`. Uses an embedded preview when the file holds one
  // at least that large, and otherwise shrinks while decoding, so a large photo is never
  // decoded at full size. Fails when the file cannot be opened or decoded.
  static Result<Image> thumbnailFromFile(const std::filesystem::path& path, int maxPixelSize);

  // An 8-bit RGB picture copied from `pixels` (rows of width * 3 bytes, `stride` apart).
  static Result<Image> fromRgb(const unsigned char* pixels, int width, int height, int stride);

  int width() const;
  int height() const;

  // This image turned clockwise by `degrees`, a multiple of 90.
  Result<Image> rotatedClockwise(int degrees) const;

  // Writes one JPEG holding this image, at the encoder's default quality and with no metadata.
  Status writeJpeg(const std::filesystem::path& path) const;

  struct Pixels;

 private:
  explicit Image(std::shared_ptr<Pixels> pixels);
  std::shared_ptr<Pixels> pixels_;
};

}  // namespace ferrypic
