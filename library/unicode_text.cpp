/*
 * Builds file-name comparison keys with ICU. Pure ASCII takes a fast path and invalid UTF-8 comes
 * back byte for byte. All other text is decoded, lower-cased with root-locale rules when a sort
 * key is wanted, and put into NFC.
 */
#include "library/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ferrypic {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// U8_NEXT sets c negative on an ill-formed sequence, so the loop stops at the first bad byte.
bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// If the NFC normalizer cannot be obtained or fails, the decoded text is returned unnormalized
// instead of an error.
std::string normalized(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString result;
  if (U_SUCCESS(status)) result = nfc->normalize(text, status);
  if (U_FAILURE(status)) result = text;
  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace

std::string canonicalText(std::string_view text) {
  if (isAscii(text) || !isValidUtf8(text)) return std::string(text);
  return normalized(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
}

std::string lowercaseSortKey(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      // Only A–Z change, so "IMG_0001.JPG" becomes "img_0001.jpg" without ICU. ASCII text is
      // already in NFC.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (!isValidUtf8(text)) return std::string(text);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // NFC is applied after lower-casing, so the key is in canonical form whatever the case mapping
  // produced.
  unicode.toLower(icu::Locale::getRoot());
  return normalized(unicode);
}

}  // namespace ferrypic
