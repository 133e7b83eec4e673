#pragma once

// Thumbnails and durations for grid cells. A photo or Live record gets a scaled copy of its
// still image (longest side at most 320 pixels); a video gets its frame at one second (within
// 200 x 200) and its duration text. Each is written as a JPEG into the thumbnails folder, named
// by the record's mediaId, and published through the record's thumbnailPath/thumbnailStatus.

#include <memory>
#include <string>

#include "library/media.h"

namespace ferrypic {

// What a grid cell offers to hear about a finished thumbnail. thumbnailReady runs on the main
// thread; the cell shows the thumbnail only if it still displays `record`.
class ThumbnailCell {
 public:
  virtual ~ThumbnailCell() = default;
  virtual void thumbnailReady(const MediaPtr& record) = 0;
};

class Thumbnail {
 public:
  static constexpr int kPhotoMaxPixelSize = 320;
  static constexpr int kVideoMaxSize = 200;
  static constexpr double kVideoFrameSeconds = 1.0;

  // Makes the record's thumbnail, on the calling thread (a background one: cells call it on the
  // utility queue). Sets thumbnailStatus to requested first; on success publishes the file and
  // posts cell->thumbnailReady(record) to the main queue (no post when `cell` is null). Any
  // failure ends the attempt silently with the record still requested, so that showing it
  // again retries. Attempts for the same record may overlap: each writes a file of its own and
  // renames it into place, so a published thumbnailPath never names a half-written file.
  void makeThumbnail(const MediaPtr& record, std::shared_ptr<ThumbnailCell> cell) const;
};

// The text shown for a movie length: " m:ss" below an hour ("%2i:%02i", so " 0:05" and
// "12:34"), "h:mm:ss" from an hour on; whole days are dropped. A length that is not a finite
// number (unknown, indefinite) shows "--:--".
std::string durationText(double seconds);

}  // namespace ferrypic
