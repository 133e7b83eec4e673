#pragma once

// Reads the content identifier of a QuickTime or MP4 movie: the first item keyed
// "com.apple.quicktime.content.identifier" in the movie's QuickTime metadata (moov/meta, then
// moov/udta/meta, each with an "mdta" handler, a keys box and an ilst box), when its value is
// text (UTF-8 or UTF-16). Only box headers, moov and the metadata boxes are read, wherever moov
// lies; files may start with any box (ftyp, wide, mdat).
//
// The source is used by one thread at a time.

#include <optional>
#include <string>

#include "library/metadata/byte_source.h"

namespace ferrypic::metadata {

std::optional<std::string> readQuickTimeContentIdentifier(ByteSource& file);

}  // namespace ferrypic::metadata
