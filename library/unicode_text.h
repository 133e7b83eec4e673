#pragma once

// Text comparisons on file names, which arrive as UTF-8 bytes.

#include <string>
#include <string_view>

namespace ferrypic {

// The canonical (NFC) form of `text`: two names are equal text exactly when their canonical forms
// are equal byte for byte. Bytes that are not valid UTF-8 are kept as they are, so two different
// undecodable names never compare equal.
std::string canonicalText(std::string_view text);

// The key the name sort compares: `text` lower-cased with the full Unicode rules, in canonical
// form. Byte order of keys is the order of their Unicode scalar values.
std::string lowercaseSortKey(std::string_view text);

}  // namespace ferrypic
