// bench_save [--size MB] [--work DIR] [--tmpfs DIR]
//
// Saves a mixed set of media (about 2 GB by default: large movies, camera-sized images, Live
// Photos) into a fresh photo library, one change per item as the Camera Roll writer does, and
// measures in the same run `cp` of the same files into a folder beside the library followed by
// `sync`. Twice: with the sources on the library's file system (--work, default: the current
// folder), where the library hard-links, and with the sources on a tmpfs (--tmpfs, default
// /dev/shm), where it copies. Prints times and the speed of the library relative to cp + sync.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform/photos/photo_library.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ferrypic;
using Clock = std::chrono::steady_clock;

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Item {
  AssetKind kind;
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
};

// A valid file of the kind (made once with ffmpeg) followed by random bytes up to `size`: after
// a JPEG's end marker, or in an MP4 "free" box, where readers skip them.
void writeMedia(const fs::path& path, const std::string& base, bool movie, std::size_t size,
                std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  out.write(base.data(), static_cast<std::streamsize>(base.size()));
  std::size_t rest = size > base.size() + 8 ? size - base.size() : 8;
  if (movie) {
    std::uint32_t box = static_cast<std::uint32_t>(rest);
    char header[8] = {static_cast<char>(box >> 24), static_cast<char>(box >> 16),
                      static_cast<char>(box >> 8), static_cast<char>(box), 'f', 'r', 'e', 'e'};
    out.write(header, 8);
    rest -= 8;
  }
  std::vector<std::uint64_t> block(1 << 17);
  while (rest > 0) {
    for (auto& word : block) word = random();
    std::size_t n = std::min(rest, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    rest -= n;
  }
}

// About `total` bytes: 45 % in movies of 100 to 300 MB, 35 % in images of 3 to 12 MB, 20 % in
// Live Photos (a 3 MB still and a 4 to 8 MB movie).
std::vector<Item> makeSet(const fs::path& folder, std::uintmax_t total, const std::string& jpeg,
                          const std::string& mov) {
  fs::create_directories(folder);
  std::mt19937_64 random(42);
  std::vector<Item> items;
  auto fill = [&](std::uintmax_t budget, auto makeOne) {
    for (std::uintmax_t used = 0; used < budget;) used += makeOne();
  };
  int n = 0;
  constexpr std::uintmax_t kMB = 1 << 20;
  fill(total * 45 / 100, [&] {
    std::size_t size = (100 + random() % 201) * kMB;
    fs::path file = folder / ("MOV_" + std::to_string(++n) + ".mov");
    writeMedia(file, mov, true, size, random);
    items.push_back({AssetKind::video, {file}, size});
    return size;
  });
  fill(total * 35 / 100, [&] {
    std::size_t size = (3 + random() % 10) * kMB;
    fs::path file = folder / ("IMG_" + std::to_string(++n) + ".jpg");
    writeMedia(file, jpeg, false, size, random);
    items.push_back({AssetKind::image, {file}, size});
    return size;
  });
  fill(total * 20 / 100, [&] {
    std::size_t still = 3 * kMB, movie = (4 + random() % 5) * kMB;
    std::string stem = "LIVE_" + std::to_string(++n);
    writeMedia(folder / (stem + ".jpg"), jpeg, false, still, random);
    writeMedia(folder / (stem + ".mov"), mov, true, movie, random);
    items.push_back(
        {AssetKind::livePhoto, {folder / (stem + ".jpg"), folder / (stem + ".mov")}, still + movie});
    return still + movie;
  });
  return items;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Timing {
  double cpSync = 0;
  double library = 0;
  double perSmallItemMs = 0;  // items under 20 MB
  double perLargeItemMs = 0;  // movies of 100 MB and more
};

Timing measure(const std::vector<Item>& items, const fs::path& target) {
  Timing timing;
  fs::remove_all(target);
  fs::create_directories(target / "cp");
  run({"sync"});

  std::vector<std::string> cp = {"cp", "--"};
  for (const Item& item : items) {
    for (const fs::path& file : item.files) cp.push_back(file.string());
  }
  cp.push_back((target / "cp").string());
  auto start = Clock::now();
  if (run(cp) != 0 || run({"sync"}) != 0) std::cerr << "cp or sync failed\n";
  timing.cpSync = seconds(Clock::now() - start);
  fs::remove_all(target / "cp");
  run({"sync"});

  auto library = PhotoLibrary::open(target / "Camera Roll");
  if (!library) {
    std::cerr << library.error().localizedDescription << "\n";
    std::exit(1);
  }
  double small = 0, large = 0;
  int smallCount = 0, largeCount = 0;
  start = Clock::now();
  for (const Item& item : items) {
    auto itemStart = Clock::now();
    Status status = (*library)->performChangesAndWait([&](PhotoLibraryChange& change) {
      if (item.kind == AssetKind::image) {
        change.creationRequestForAssetFromImageAtFileURL(item.files[0]);
      } else if (item.kind == AssetKind::video) {
        change.creationRequestForAssetFromVideoAtFileURL(item.files[0]);
      } else {
        AssetCreationRequest& live = change.creationRequestForAsset();
        live.addResourceWithType(AssetResourceType::photo, item.files[0]);
        live.addResourceWithType(AssetResourceType::pairedVideo, item.files[1]);
      }
    });
    if (!status) std::cerr << status.error().localizedDescription << "\n";
    double ms = seconds(Clock::now() - itemStart) * 1000;
    if (item.bytes < (20u << 20)) {
      small += ms;
      ++smallCount;
    } else if (item.bytes >= (100u << 20)) {
      large += ms;
      ++largeCount;
    }
  }
  timing.library = seconds(Clock::now() - start);
  timing.perSmallItemMs = smallCount ? small / smallCount : 0;
  timing.perLargeItemMs = largeCount ? large / largeCount : 0;
  library->reset();
  fs::remove_all(target);
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  std::uintmax_t megabytes = 2048;
  fs::path work = fs::current_path();
  fs::path tmpfs = "/dev/shm";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size")) megabytes = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--work")) work = argv[i + 1];
    if (!std::strcmp(argv[i], "--tmpfs")) tmpfs = argv[i + 1];
  }
  const std::string tag = "ferrypic-bench-save-" + std::to_string(::getpid());
  const fs::path base = work / tag;
  fs::create_directories(base);
  if (run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "testsrc=size=640x480", "-frames:v", "1", (base / "base.jpg").string()}) != 0 ||
      run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "testsrc=size=320x240:rate=30", "-t", "1", "-c:v", "mpeg4", "-movflags", "+faststart",
           (base / "base.mov").string()}) != 0) {
    std::cerr << "ffmpeg could not make the base files\n";
    return 1;
  }
  const std::string jpeg = readAll(base / "base.jpg");
  const std::string mov = readAll(base / "base.mov");
  // The library checks the authorisation kept in the application's settings: give it its own.
  ::setenv("FERRYPIC_HOME", (base / "home").c_str(), 1);
  PhotoLibraryAuthorization().setAuthorizationStatus(AuthorizationStatus::authorized);

  const struct {
    const char* name;
    fs::path sources;
  } kScenarios[] = {
      {"same file system (hard links)", base / "sources"},
      {"across file systems (copies from tmpfs)", tmpfs / tag / "sources"},
  };
  const std::uintmax_t total = megabytes << 20;
  std::printf("%-42s %8s %10s %10s %12s %14s %14s\n", "sources", "items", "cp+sync s",
              "library s", "speed ratio", "ms/item <20MB", "ms/item >=100MB");
  for (const auto& scenario : kScenarios) {
    std::vector<Item> items = makeSet(scenario.sources, total, jpeg, mov);
    Timing timing = measure(items, base / "target");
    std::printf("%-42s %8zu %10.2f %10.2f %11.2fx %14.1f %14.1f\n", scenario.name, items.size(),
                timing.cpSync, timing.library, timing.cpSync / timing.library,
                timing.perSmallItemMs, timing.perLargeItemMs);
    std::fflush(stdout);
    fs::remove_all(scenario.sources);
  }
  std::printf("speed ratio: time of cp + sync divided by time of the library (above 1: faster)\n");
  fs::remove_all(tmpfs / tag);
  fs::remove_all(base);
  return 0;
}
