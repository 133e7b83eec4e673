#pragma once

// Small real media files for tests, made with the tools a camera's files are checked against:
// ffmpeg (pixels and movies), heif-enc (HEIC) and exiftool (Exif and the Apple maker note).
// The Apple maker note is built here byte by byte ("Apple iOS\0", version, "MM", an IFD whose
// offsets count from the start of the note) and inserted with exiftool's -MakerNotes<=file.
//
// Each distinct kind of file is made once per process and copied afterwards: a second file that
// differs only in its content identifier costs a copy, not a tool run (the identifier is written
// as a placeholder of the same length and replaced in the copy). So tests and benchmarks may
// make thousands of fixtures.
//
// Thread-safe. Failures come back as an Error carrying the tool's message.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace ferrypic::testing {

struct ImageFixture {
  // Entry 17 of the Apple maker note. Identifiers of 8 bytes or more are fastest (see above).
  std::optional<std::string> contentIdentifier;
  // Writes an Apple maker note even without an identifier (then it carries only its version).
  bool makerNote = false;
  // Exif IFD fields the tag detection looks at.
  std::optional<int> customRendered;
  std::optional<std::string> lensModel;
  std::optional<std::string> userComment;
  std::optional<std::string> dateTimeOriginal;  // "YYYY:MM:DD HH:MM:SS"
  // Further exiftool assignments, e.g. "ExposureTime=1/60", "ISO=200", "FNumber=1.8".
  std::vector<std::string> exiftoolArgs;
  // Pixel size; HEIC needs at least 64.
  int width = 64;
  int height = 48;
};

struct MovieFixture {
  // "com.apple.quicktime.content.identifier" in moov/udta/meta, as ffmpeg writes it.
  std::optional<std::string> contentIdentifier;
  double seconds = 1.0;
  // Moves moov before mdat (ffmpeg's +faststart); by default moov follows mdat.
  bool faststart = false;
  int width = 32;
  int height = 32;
};

// The format comes from the extension of `path` for makeTiff ("tif", "tiff", or "dng", which also
// gets a DNGVersion) and makeMovie ("mov", "mp4", "m4v", ...). Parent folders are made.
Status makeJpeg(const std::filesystem::path& path, const ImageFixture& image = {});
Status makeHeic(const std::filesystem::path& path, const ImageFixture& image = {});
Status makePng(const std::filesystem::path& path, const ImageFixture& image = {});
Status makeTiff(const std::filesystem::path& path, const ImageFixture& image = {});
Status makeMovie(const std::filesystem::path& path, const MovieFixture& movie = {});

// The bytes of an Apple maker note: version 14 under tag 1, and `contentIdentifier` (if any) as
// ASCII under tag 17.
std::string appleMakerNote(const std::optional<std::string>& contentIdentifier);

// The fixture tools that are not on PATH (empty when all are there).
std::vector<std::string> missingFixtureTools();

}  // namespace ferrypic::testing
