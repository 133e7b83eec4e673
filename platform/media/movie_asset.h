#pragma once

// A movie file opened for its length and for single frames. Backed by FFmpeg (libavformat,
// libavcodec, libswscale). Use one instance from one thread at a time; instances on different
// threads are independent.

#include <filesystem>
#include <memory>

#include "platform/core/result.h"
#include "platform/media/image.h"

namespace ferrypic {

class MovieAsset {
 public:
  // Opens the container and reads its stream information. Fails when the file cannot be opened
  // or holds no decodable video track.
  static Result<MovieAsset> open(const std::filesystem::path& path);

  MovieAsset(MovieAsset&&) noexcept;
  MovieAsset& operator=(MovieAsset&&) noexcept;
  ~MovieAsset();

  // The container's length in seconds; NaN when the container does not say.
  double durationSeconds() const;

  // The frame shown at `seconds`, or the nearest one when the movie has no frame there (the
  // last for a shorter movie), with the track's rotation applied and fitted within
  // maxWidth x maxHeight in display proportions, never enlarged.
  Result<Image> copyImageAtTime(double seconds, int maxWidth, int maxHeight);

  struct State;

 private:
  explicit MovieAsset(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ferrypic
