#pragma once

// Checks that a file is what a creation request claims it is, by reading its header only: an
// image that libvips can open, a movie in which libavformat finds a video stream (cover art does
// not count). Thread-safe.

#include <filesystem>
#include <string>

#include "platform/core/result.h"

namespace ferrypic {

// `name` is the file's name as the error text shows it.
Status checkImageFile(const std::filesystem::path& file, const std::string& name);
Status checkVideoFile(const std::filesystem::path& file, const std::string& name);

}  // namespace ferrypic
