#pragma once

// Reads a TIFF structure (the body of an Exif block, or a whole TIFF/DNG file): the Exif IFD as
// a dictionary keyed by Exif tag names, and the Apple maker note inside it as a dictionary keyed
// by decimal tag numbers.
//
// Values are typed as an image reader gives them: integers as integers, rationals and floats as
// reals, ASCII as text (up to its first NUL), UserComment decoded from its character-code
// header, ExifVersion and FlashPixVersion as their version digits, other undefined bytes as
// integers; a value with more than one element is an array. Tags this reader does not know are
// left out, and so is any value larger than 64 KiB. Text is always valid UTF-8.
//
// Every offset is checked against the view; nothing is allocated by a length read from the file
// beyond fixed caps. Functions are reentrant; the view's source is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "library/metadata/byte_source.h"

namespace ferrypic::metadata {

// The name of an Exif IFD tag in the dictionary ("CustomRendered" for 0xA401); null when unknown.
const char* exifTagName(uint16_t tag);

// The Exif IFD that IFD0 of `tiff` points at; nothing when there is none or it cannot be read.
std::optional<nlohmann::json> readExifDictionary(const ByteView& tiff);

// The Apple maker note ("Apple iOS\0" notes only) of the Exif IFD, keyed "1", "17", ...
std::optional<nlohmann::json> readAppleMakerNote(const ByteView& tiff);

// Entry 17 of the Apple maker note when it is text: the content identifier of a Live Photo.
std::optional<std::string> readAppleContentIdentifier(const ByteView& tiff);

}  // namespace ferrypic::metadata
