/*
 * Answers MediaMetaData's three queries by opening the file as a ByteSource. The two image queries
 * find the Exif block first and parse it, and the movie query parses the QuickTime structure
 * directly.
 */
#include "library/media_metadata.h"

#include <utility>

#include "library/metadata/byte_source.h"
#include "library/metadata/exif_reader.h"
#include "library/metadata/image_reader.h"
#include "library/metadata/quicktime_reader.h"

namespace ferrypic {

using metadata::ByteSource;

namespace {

// Opens `url`, finds its Exif block and hands it to `read`; nothing when either step fails.
template <typename Read>
auto readExif(const std::filesystem::path& url, Read read) -> decltype(read(
    std::declval<metadata::ByteView>())) {
  std::optional<ByteSource> file = ByteSource::open(url);
  if (!file) return std::nullopt;
  // Declared here so that any source findExif places in it outlives the view handed to read.
  std::optional<ByteSource> holder;
  std::optional<metadata::ByteView> tiff = metadata::findExif(*file, holder);
  if (!tiff) return std::nullopt;
  return read(*tiff);
}

}  // namespace

std::optional<nlohmann::json> MediaMetaData::exifDictionary(
    const std::filesystem::path& url) const {
  return readExif(url, [](const metadata::ByteView& tiff) { return metadata::readExifDictionary(tiff); });
}

std::optional<std::string> MediaMetaData::imageContentIdentifier(
    const std::filesystem::path& url) const {
  return readExif(url,
                  [](const metadata::ByteView& tiff) { return metadata::readAppleContentIdentifier(tiff); });
}

std::optional<std::string> MediaMetaData::videoContentIdentifier(
    const std::filesystem::path& url) const {
  // Movies have no Exif step; the QuickTime reader scans the whole source.
  std::optional<ByteSource> file = ByteSource::open(url);
  if (!file) return std::nullopt;
  return metadata::readQuickTimeContentIdentifier(*file);
}

}  // namespace ferrypic
