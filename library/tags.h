#pragma once

// Media tags, with their raw values (stored and passed as text) and display titles.

#include <array>
#include <optional>
#include <string_view>

namespace ferrypic {

enum class Tags { all, video, hdr, live, selfie, animated, panorama, portrait, screenShot };

// Every case, in declaration order.
inline constexpr std::array<Tags, 9> kAllTags = {
    Tags::all,     Tags::video,    Tags::hdr,      Tags::live,      Tags::selfie,
    Tags::animated, Tags::panorama, Tags::portrait, Tags::screenShot};

std::string_view rawValue(Tags tag);
// The title shown for a tag, which is also the name of its icon image.
std::string_view displayTitle(Tags tag);
// The tag whose raw value is exactly `raw` (case-sensitive), or nothing.
std::optional<Tags> tagsFromRawValue(std::string_view raw);

enum class ThumbnailStatus { notRequested, requested, ready };

}  // namespace ferrypic
