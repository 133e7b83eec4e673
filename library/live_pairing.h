#pragma once

// Joins a still image and a QuickTime movie into a Live record when their names are equal text
// and their content identifiers agree (both present and equal, or both absent). Runs inside the
// scan: one pairLivePhoto operation per video, many at once.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/progress_bar.h"
#include "library/media.h"

namespace ferrypic {

// What the pairing operations of one scan share. `photos` and `photosByName` no longer change
// while pairing runs; `lives`, the records' remove marks and the overlay's second ring change
// only under `lock`.
struct PairingScan {
  std::vector<std::shared_ptr<Photo>> photos;  // listing order
  // Canonical name -> indices into photos, ascending: the name test as one lookup.
  std::unordered_map<std::string, std::vector<std::size_t>> photosByName;
  std::vector<std::shared_ptr<Live>> lives;
  std::mutex lock;
  std::shared_ptr<ProgressBar> overlay;

  // Builds photosByName from photos.
  void indexPhotos();
};

// Tries `video` against every photo of the same name, in listing order; a join does not end the
// loop, so one movie can join several photos. Thread-safe against the other operations of the
// same scan.
void pairLivePhoto(const std::shared_ptr<Video>& video, PairingScan& scan);

}  // namespace ferrypic
