// Fuzzes the QuickTime content-identifier reader.

#include "library/metadata/fuzz/fuzz_input.h"
#include "library/metadata/quicktime_reader.h"
#include "library/metadata/utf8.h"

// Passes each fuzz input, read from memory or through a real file, to the QuickTime
// content-identifier reader, and traps when a returned identifier is not valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrypic::metadata;  // NOLINT
  std::optional<ByteSource> file = fuzz::asSource(data, size);
  if (!file) return 0;
  std::optional<std::string> identifier = readQuickTimeContentIdentifier(*file);
  if (identifier && !validUtf8(*identifier)) __builtin_trap();
  return 0;
}
