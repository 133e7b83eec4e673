#include "library/media_metadata.h"

#include "library/metadata/byte_source.h"
#include "library/metadata/exif_reader.h"
#include "library/metadata/image_reader.h"
#include "library/metadata/quicktime_reader.h"

namespace ferrypic {

using metadata::ByteSource;

std::optional<nlohmann::json> MediaMetaData::exifDictionary(
    const std::filesystem::path& url) const {
  std::optional<ByteSource> file = ByteSource::open(url);
  if (!file) return std::nullopt;
  std::optional<ByteSource> holder;
  std::optional<metadata::ByteView> tiff = metadata::findExif(*file, holder);
  if (!tiff) return std::nullopt;
  return metadata::readExifDictionary(*tiff);
}

std::optional<std::string> MediaMetaData::imageContentIdentifier(
    const std::filesystem::path& url) const {
  std::optional<ByteSource> file = ByteSource::open(url);
  if (!file) return std::nullopt;
  std::optional<ByteSource> holder;
  std::optional<metadata::ByteView> tiff = metadata::findExif(*file, holder);
  if (!tiff) return std::nullopt;
  return metadata::readAppleContentIdentifier(*tiff);
}

std::optional<std::string> MediaMetaData::videoContentIdentifier(
    const std::filesystem::path& url) const {
  std::optional<ByteSource> file = ByteSource::open(url);
  if (!file) return std::nullopt;
  return metadata::readQuickTimeContentIdentifier(*file);
}

}  // namespace ferrypic
