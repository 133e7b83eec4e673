/*
 * Decodes URL-encoded text into ordered key/value pairs and finds the first value stored for a
 * key.
 */
#include "wifi/form_decoder.h"

namespace ferrypic {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      result += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      result += c;
    }
  }
  return result;
}

FormFields decodeForm(std::string_view text) {
  FormFields fields;
  std::size_t start = 0;
  // Using <= lets the piece after a final '&' be examined. Empty pieces are skipped, so "a=1&&b"
  // gives (a, 1) and (b, "").
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const auto pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) {
        fields.emplace_back(percentDecode(pair, true), std::string());
      } else {
        fields.emplace_back(percentDecode(pair.substr(0, equals), true),
                            percentDecode(pair.substr(equals + 1), true));
      }
    }
    start = end + 1;
  }
  return fields;
}

std::optional<std::string> formValue(const FormFields& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    // When a key repeats, the first pair wins.
    if (name == key) return value;
  }
  return std::nullopt;
}

}  // namespace ferrypic
