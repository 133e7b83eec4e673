#pragma once

// Random (version 4) UUIDs with the 36-character upper-case text form,
// e.g. "1B4E28BA-2FA1-41D2-883F-0016D3CCA427". Thread-safe.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferrypic {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  static Uuid random();
  // Accepts the hyphenated form in either letter case; nothing for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  std::string uuidString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ferrypic

template <>
struct std::hash<ferrypic::Uuid> {
  std::size_t operator()(const ferrypic::Uuid& id) const noexcept;
};
