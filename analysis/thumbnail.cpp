#include "analysis/thumbnail.h"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "library/directories.h"
#include "platform/core/uuid.h"
#include "platform/dispatch/queue.h"
#include "platform/media/image.h"
#include "platform/media/movie_asset.h"

namespace ferrypic {

namespace {

// Writes `image` beside `target` under a name of its own, then renames it over `target`: the
// rename is atomic, so a reader, or an overlapping attempt, sees the old file or the new whole.
bool writeJpegInPlace(const Image& image, const fs::path& target) {
  fs::path partial = target;
  partial += "." + Uuid::random().uuidString() + ".partial";
  std::error_code error;
  if (!image.writeJpeg(partial).ok()) {
    fs::remove(partial, error);
    return false;
  }
  fs::rename(partial, target, error);
  if (error) {
    fs::remove(partial, error);
    return false;
  }
  return true;
}

void publish(const MediaPtr& record, const fs::path& target,
             const std::shared_ptr<ThumbnailCell>& cell) {
  record->publishThumbnail(target);
  if (!cell) return;
  mainQueue()->async([cell, record] { cell->thumbnailReady(record); });
}

}  // namespace

void Thumbnail::makeThumbnail(const MediaPtr& record, std::shared_ptr<ThumbnailCell> cell) const {
  const fs::path target = Directories().thumbnailsFolderURL() / record->mediaId().uuidString();
  record->setThumbnailStatus(ThumbnailStatus::requested);
  switch (record->kind()) {
    case MediaKind::photo:
    case MediaKind::live: {
      auto image = Image::thumbnailFromFile(record->path(), kPhotoMaxPixelSize);
      if (!image) return;
      if (!writeJpegInPlace(*image, target)) return;
      publish(record, target, cell);
      return;
    }
    case MediaKind::video: {
      auto asset = MovieAsset::open(record->path());
      if (!asset) return;
      auto frame = asset->copyImageAtTime(kVideoFrameSeconds, kVideoMaxSize, kVideoMaxSize);
      if (!frame) return;
      // Before the write, so that a video whose file cannot be written still has its length.
      static_cast<Video&>(*record).setDuration(durationText(asset->durationSeconds()));
      if (!writeJpegInPlace(*frame, target)) return;
      publish(record, target, cell);
      return;
    }
  }
}

std::string durationText(double seconds) {
  if (!std::isfinite(seconds)) return "--:--";
  const int hours = static_cast<int>(std::fmod(seconds, 86400.0) / 3600.0);
  const int minutes = static_cast<int>(std::fmod(seconds, 3600.0) / 60.0);
  const int wholeSeconds = static_cast<int>(std::fmod(seconds, 60.0));
  char text[32];
  if (hours <= 0) {
    std::snprintf(text, sizeof text, "%2i:%02i", minutes, wholeSeconds);
  } else {
    std::snprintf(text, sizeof text, "%i:%02i:%02i", hours, minutes, wholeSeconds);
  }
  return text;
}

}  // namespace ferrypic
