#pragma once

// Finds the Exif block (a TIFF structure) of an image file from its headers alone: the APP1
// segment of a JPEG, the eXIf chunk of a PNG, the Exif item of a HEIF's primary image, or the
// file itself for TIFF and DNG. Reads stop before pixel data.
//
// The returned view reads `file`, or `holder` when the block had to be gathered from pieces (a
// HEIF item in several extents or inside the meta box); both must outlive the view.

#include <optional>

#include "library/metadata/byte_source.h"

namespace ferrypic::metadata {

enum class ImageFormat { jpeg, png, heif, tiff, unknown };

// The format by the file's first bytes.
ImageFormat sniffImage(ByteSource& file);

std::optional<ByteView> findJpegExif(ByteSource& file);
std::optional<ByteView> findPngExif(ByteSource& file);
std::optional<ByteView> findHeifExif(ByteSource& file, std::optional<ByteSource>& holder);
std::optional<ByteView> findTiffExif(ByteSource& file);

// Dispatches on sniffImage.
std::optional<ByteView> findExif(ByteSource& file, std::optional<ByteSource>& holder);

}  // namespace ferrypic::metadata
