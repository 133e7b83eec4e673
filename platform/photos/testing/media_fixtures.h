#pragma once

// Media files for the photo library's tests, made with ffmpeg once per process and then varied
// cheaply: each variant carries unique bytes where readers ignore them (after a JPEG's end
// marker, in an MP4 "free" box), so that every file can be told apart byte for byte.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ferrypic::testing {

// A valid JPEG or QuickTime movie (with a video stream) at `path`, unique for `tag`, padded to
// at least `size` bytes.
void makeImage(const std::filesystem::path& path, const std::string& tag, std::size_t size = 0);
void makeMovie(const std::filesystem::path& path, const std::string& tag, std::size_t size = 0);
// A QuickTime movie that holds sound only.
void makeSoundOnlyMovie(const std::filesystem::path& path);

std::string readAll(const std::filesystem::path& path);

}  // namespace ferrypic::testing
