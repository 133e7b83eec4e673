// Fuzzes the PNG Exif lookup and the Exif and maker-note readers behind it.

#include "library/metadata/exif_reader.h"
#include "library/metadata/fuzz/fuzz_input.h"
#include "library/metadata/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrypic::metadata;  // NOLINT
  std::optional<ByteSource> file = fuzz::asSource(data, size);
  if (!file) return 0;
  std::optional<ByteSource> holder;
  std::optional<ByteView> tiff = findPngExif(*file);
  if (!tiff) return 0;
  // Dumping proves the text is valid UTF-8 (nlohmann throws otherwise, which the fuzzer reports).
  if (auto exif = readExifDictionary(*tiff)) exif->dump();
  if (auto note = readAppleMakerNote(*tiff)) note->dump();
  readAppleContentIdentifier(*tiff);
  return 0;
}
