// Speed of the metadata readers on real small files, warm cache, against two peers measured in
// the same run: exiftool reading the same two identifier tags over the same folder, and a floor
// that only opens each file and reads its first 64 KiB.
// Usage: metadata_readers_bench [FILES_PER_KIND]   (default 250; kinds: jpg, heic, png, mov)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/media_metadata.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds a 36-character identifier in 8-4-4-4-12 groups from the kind and index. For example, kind
// 1 and i 7 give 00000001-0000-4000-8000-000000000007, and the 40-byte buffer holds that and its
// terminator.
std::string identifier(int kind, int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012d", kind, i);
  return text;
}

// Opens the file, reads up to 64 KiB from offset 0 and closes it. It returns the byte count, or 0
// when the file cannot be opened, is empty or the read fails.
size_t readHead(const fs::path& file) {
  // A single static buffer serves every call, since the bytes read are never looked at.
  static char buffer[64 * 1024];
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument, each kind gets 250 files. The argument goes through atoi, so text that is
  // not a number gives 0.
  const int perKind = argc > 1 ? std::atoi(argv[1]) : 250;
  ferrypic::testing::TempDir dir;
  std::vector<fs::path> images;
  std::vector<fs::path> movies;
  using namespace ferrypic::testing;
  // Each index yields three images and one movie, all with the same identifier. The set therefore
  // holds 4 × perKind files, which is 1000 by default.
  for (int i = 0; i < perKind; ++i) {
    ImageFixture image{.contentIdentifier = identifier(1, i),
                       .customRendered = 3,
                       .lensModel = "iPhone front camera"};
    const struct {
      const char* extension;
      ferrypic::Status (*make)(const fs::path&, const ImageFixture&);
    } kinds[] = {{"jpg", makeJpeg}, {"heic", makeHeic}, {"png", makePng}};
    for (const auto& kind : kinds) {
      fs::path file = dir / ("IMG_" + std::to_string(i) + "." + kind.extension);
      if (!kind.make(file, image).ok()) return 1;
      images.push_back(file);
    }
    fs::path movie = dir / ("IMG_" + std::to_string(i) + ".mov");
    if (!makeMovie(movie, {.contentIdentifier = identifier(1, i)}).ok()) return 1;
    movies.push_back(movie);
  }
  const double files = static_cast<double>(images.size() + movies.size());

  // Warm the cache, and check that every identifier is found.
  ferrypic::MediaMetaData reader;
  size_t found = 0;
  // This untimed pass loads the files into the page cache and also requires a hit for every file.
  // Any miss ends the run with status 1.
  for (const fs::path& file : images) found += reader.imageContentIdentifier(file).has_value();
  for (const fs::path& file : movies) found += reader.videoContentIdentifier(file).has_value();
  if (found != images.size() + movies.size()) {
    std::fprintf(stderr, "only %zu of %.0f identifiers found\n", found, files);
    return 1;
  }

  constexpr int kRounds = 5;
  // Each time starts at 1e9 s, so the first round always replaces it. After the loop, each holds
  // the fastest of the five rounds.
  double ours = 1e9, oursWithExif = 1e9, floor = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    Clock::time_point start = Clock::now();
    // Results keep being added into found inside the timed loops, so every reader call feeds the
    // exit status checked at the end.
    for (const fs::path& file : images) found += reader.imageContentIdentifier(file).has_value();
    for (const fs::path& file : movies) found += reader.videoContentIdentifier(file).has_value();
    ours = std::min(ours, secondsSince(start));

    start = Clock::now();
    for (const fs::path& file : images) {
      found += reader.imageContentIdentifier(file).has_value();
      // This variant adds an Exif dictionary read for images only; movies are read as in the first
      // loop.
      found += reader.exifDictionary(file).has_value();
    }
    for (const fs::path& file : movies) found += reader.videoContentIdentifier(file).has_value();
    oursWithExif = std::min(oursWithExif, secondsSince(start));

    start = Clock::now();
    size_t bytes = 0;
    for (const fs::path& file : images) bytes += readHead(file);
    for (const fs::path& file : movies) bytes += readHead(file);
    floor = std::min(floor, secondsSince(start));
    found += bytes > 0;
  }

  Clock::time_point start = Clock::now();
  // exiftool runs once over the whole folder rather than best of five, so its time includes
  // process start-up. A nonzero exit ends the run with status 1.
  ProcessResult exiftool = runProcess({"exiftool", "-fast", "-j", "-q", "-MediaGroupUUID",
                                       "-ContentIdentifier", dir.path().string()});
  const double peer = secondsSince(start);
  if (exiftool.status != 0) return 1;

  // Converts a total into microseconds per file: 0.05 s over 1000 files gives 50 us/file.
  auto us = [&](double seconds) { return seconds / files * 1e6; };
  std::printf("files: %.0f (%d each of jpg, heic, png, mov), warm cache, best of %d\n", files,
              perKind, kRounds);
  std::printf("ours, identifiers:           %8.2f us/file\n", us(ours));
  std::printf("ours, identifiers + {Exif}:  %8.2f us/file\n", us(oursWithExif));
  std::printf("floor, open + read 64 KiB:   %8.2f us/file\n", us(floor));
  std::printf("exiftool -fast, same tags:   %8.2f us/file\n", us(peer));
  std::printf("exiftool / ours: %.1fx   ours / floor: %.2fx\n", peer / ours, ours / floor);
  return found > 0 ? 0 : 1;
}
