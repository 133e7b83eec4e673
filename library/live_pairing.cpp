/*
 * Joins a still image and a `mov` movie of the same canonical name into a Live record when their
 * content identifiers compare equal. indexPhotos must run first; afterwards many pairLivePhoto
 * calls share one PairingScan and touch `lives`, the remove marks and the overlay only under its
 * lock.
 */
#include "library/live_pairing.h"

#include "library/media_metadata.h"
#include "library/unicode_text.h"
#include "platform/dispatch/sync_interrupted.h"

namespace ferrypic {

void PairingScan::indexPhotos() {
  photosByName.clear();
  for (std::size_t i = 0; i < photos.size(); ++i) {
    photosByName[canonicalText(photos[i]->name())].push_back(i);
  }
}

void pairLivePhoto(const std::shared_ptr<Video>& video, PairingScan& scan) {
  if (video->mediaExtension() != "mov") return;
  auto match = scan.photosByName.find(canonicalText(video->name()));
  if (match == scan.photosByName.end()) return;

  const MediaMetaData metaData;
  for (std::size_t index : match->second) {
    const std::shared_ptr<Photo>& photo = scan.photos[index];
    // Both identifiers are read again for every photo of the name, as the files may change.
    std::optional<std::string> photoId = metaData.imageContentIdentifier(photo->path());
    std::optional<std::string> videoId = metaData.videoContentIdentifier(video->path());
    // Optionals compare equal when both are empty, so two files without identifiers join, while
    // one empty and one present never do.
    if (photoId != videoId) continue;

    auto live = std::make_shared<Live>(photo->mediaId(), photo->name(), photo->creationDate(),
                                       std::nullopt, photo->path(), video->path(), false);
    // The lock covers the shared list, both marks and the progress step, since other videos'
    // operations run at the same time.
    std::lock_guard lock(scan.lock);
    scan.lives.push_back(std::move(live));
    photo->setRemove(true);
    video->setRemove(true);
    // This is checked after the record is kept and both halves are marked, so an interrupted join
    // stays in `lives` but is not counted on the ring.
    if (syncInterrupted.load()) return;
    scan.overlay->step(ProgressBar::Indicator::second);
  }
}

}  // namespace ferrypic
