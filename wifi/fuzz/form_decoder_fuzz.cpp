// libFuzzer target: the URL-encoded form decoder and the multipart Content-Type reader. Decoding
// must never fail or grow the text, and encoding any decoded fields again must decode to the same
// fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wifi/form_decoder.h"
#include "wifi/multipart_parser.h"

namespace {

std::string encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const ferrypic::FormFields fields = ferrypic::decodeForm(text);
  std::size_t decodedBytes = 0;
  std::string again;
  for (const auto& [key, value] : fields) {
    decodedBytes += key.size() + value.size();
    if (!again.empty()) again += '&';
    again += encode(key) + "=" + encode(value);
  }
  if (decodedBytes > text.size()) std::abort();
  if (ferrypic::decodeForm(again) != fields) std::abort();
  if (ferrypic::percentDecode(text, false).size() > text.size()) std::abort();

  if (const auto boundary = ferrypic::MultipartParser::boundaryOf(text)) {
    if (boundary->empty() || boundary->size() > 70) std::abort();
  }
  return 0;
}
