// photo_save_crash_helper LIBRARY SOURCE SETTINGS [--journal]
//
// Saves every file of SOURCE into the library as the transfer loop does: a still and a movie
// with the same stem as one Live Photo, other .jpg files as images, .mov files as videos; each
// source file is removed only after its change succeeded. Prints "opened" once the library is
// open and "saved NAME" per item. The crash
// test kills it at arbitrary points.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>

#include "platform/photos/photo_library.h"

namespace fs = std::filesystem;
using namespace ferrypic;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: photo_save_crash_helper LIBRARY SOURCE SETTINGS [--journal]\n";
    return 2;
  }
  PhotoLibrary::Options options;
  options.authorization =
      std::make_shared<PhotoLibraryAuthorization>(std::make_shared<UserDefaults>(argv[3]));
  options.markWithLinks = argc == 4;
  auto library = PhotoLibrary::open(argv[1], options);
  if (!library) {
    std::cerr << library.error().localizedDescription << "\n";
    return 1;
  }
  std::printf("opened\n");
  std::fflush(stdout);
  std::map<std::string, std::map<std::string, fs::path>> byStem;
  for (const auto& entry : fs::directory_iterator(argv[2])) {
    byStem[entry.path().stem().string()][entry.path().extension().string()] = entry.path();
  }
  int failures = 0;
  for (const auto& [stem, files] : byStem) {
    auto still = files.find(".jpg");
    auto movie = files.find(".mov");
    Status status = (*library)->performChangesAndWait([&](PhotoLibraryChange& change) {
      if (still != files.end() && movie != files.end()) {
        AssetCreationRequest& request = change.creationRequestForAsset();
        request.addResourceWithType(AssetResourceType::photo, still->second);
        request.addResourceWithType(AssetResourceType::pairedVideo, movie->second);
      } else if (still != files.end()) {
        change.creationRequestForAssetFromImageAtFileURL(still->second);
      } else if (movie != files.end()) {
        change.creationRequestForAssetFromVideoAtFileURL(movie->second);
      }
    });
    if (!status) {
      std::cerr << status.error().localizedDescription << "\n";
      ++failures;
      continue;
    }
    for (const auto& [extension, path] : files) fs::remove(path);
    std::printf("saved %s\n", stem.c_str());
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
