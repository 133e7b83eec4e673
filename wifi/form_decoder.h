#pragma once

// Decoding of query strings and URL-encoded form bodies: pairs separated by "&", key and value by
// "=", "+" for a space, percent escapes as UTF-8 bytes. Malformed escapes are kept literally.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrypic {

using FormFields = std::vector<std::pair<std::string, std::string>>;

std::string percentDecode(std::string_view text, bool plusIsSpace);
FormFields decodeForm(std::string_view text);
// The first value of `key`.
std::optional<std::string> formValue(const FormFields& fields, std::string_view key);

}  // namespace ferrypic
