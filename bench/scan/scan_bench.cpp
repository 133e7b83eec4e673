// Scan benchmark: builds a transfer folder of real media files (Live pairs with identifiers,
// lone photos and videos, some non-media), then in one run times
//   - our scan (fetchMedia: listing, records, Live Photo pairing), in process;
//   - exiftool -fast reading the two identifier tags over the same folder;
//   - a floor: reading the first 64 KiB of every file;
// and prints the ratios. With --memory it also runs `ferrypic-cli scan` as a child process and
// reports its peak resident memory.
//
//   scan_bench [--entries N] [--dir DIR] [--runs R] [--memory CLI_PATH] [--no-exiftool]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "browser/progress_bar.h"
#include "library/media_manager.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/core/uuid.h"
#include "platform/dispatch/queue.h"
#include "platform/files/home.h"
#include "platform/testing/process.h"

namespace fs = std::filesystem;
using namespace ferrypic;
using Seconds = std::chrono::duration<double>;

namespace {

// Prints what failed, with the error's description, and ends the process with status 1. A failing
// fixture therefore stops the build before any marker is written.
void check(const Status& status, const std::string& what) {
  if (!status.ok()) {
    std::cerr << what << ": " << status.error().localizedDescription << "\n";
    std::exit(1);
  }
}

// Lays out `entries` files: a quarter Live pairs (two files each), a quarter lone photos, a
// quarter lone videos, and one in a hundred non-media files.
void buildFolder(const fs::path& folder, int entries) {
  // The marker holds the entries count of the last complete build. A folder built for the same
  // count is reused as is; a missing marker or a different count rebuilds from an empty folder.
  const fs::path marker = folder / ".bench-built";
  if (fs::exists(marker)) {
    std::ifstream in(marker);
    int built = 0;
    in >> built;
    if (built == entries) return;
  }
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Counts are integer quarters. For example, 10000 entries give 2500 pairs (5000 files), 2500
  // photos, 2500 videos and 100 text files, 10100 files in all. Any remainder of entries / 4 is
  // dropped.
  const int pairs = entries / 4;
  const int photos = entries / 4;
  const int videos = entries / 4;
  std::cerr << "building " << pairs << " Live pairs, " << photos << " photos, " << videos
            << " videos, " << entries / 100 << " other files in " << folder << "\n";
  char name[64];
  for (int i = 0; i < pairs; ++i) {
    // The image and movie of a pair share one fresh random identifier. Even pairs use JPG and odd
    // pairs HEIC, with upper-case extensions.
    const std::string id = Uuid::random().uuidString();
    std::snprintf(name, sizeof name, "IMG_%05d", i);
    testing::ImageFixture image;
    image.contentIdentifier = id;
    if (i % 2 == 0) {
      check(testing::makeJpeg(folder / (std::string(name) + ".JPG"), image), "jpeg");
    } else {
      check(testing::makeHeic(folder / (std::string(name) + ".HEIC"), image), "heic");
    }
    testing::MovieFixture movie;
    movie.contentIdentifier = id;
    check(testing::makeMovie(folder / (std::string(name) + ".MOV"), movie), "movie");
  }
  for (int i = 0; i < photos; ++i) {
    std::snprintf(name, sizeof name, "PHOTO_%05d", i);
    testing::ImageFixture image;
    // Even-numbered photos get an identifier and odd ones none, while the format cycles JPEG,
    // HEIC, PNG by i % 3. Each format therefore gets photos both with and without one.
    if (i % 2 == 0) image.contentIdentifier = Uuid::random().uuidString();
    switch (i % 3) {
      case 0: check(testing::makeJpeg(folder / (std::string(name) + ".jpg"), image), "jpeg"); break;
      case 1: check(testing::makeHeic(folder / (std::string(name) + ".heic"), image), "heic"); break;
      default: check(testing::makePng(folder / (std::string(name) + ".png"), image), "png"); break;
    }
  }
  for (int i = 0; i < videos; ++i) {
    std::snprintf(name, sizeof name, "CLIP_%05d", i);
    testing::MovieFixture movie;
    // Even-numbered clips are .MOV with an identifier; odd ones are .mp4 without one.
    if (i % 2 == 0) movie.contentIdentifier = Uuid::random().uuidString();
    check(testing::makeMovie(folder / (std::string(name) + (i % 2 ? ".mp4" : ".MOV")), movie),
          "movie");
  }
  for (int i = 0; i < entries / 100; ++i) {
    std::snprintf(name, sizeof name, "notes_%05d.txt", i);
    std::ofstream(folder / name) << "not media\n";
  }
  // The marker is written only after every file exists, so a build cut short is redone on the next
  // start.
  std::ofstream(marker) << entries;
}

// Sorts a copy and takes the element at size / 2: {3, 1, 2} gives 2. With an even count it takes
// the upper of the two middle values, so four runs yield the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One scan through the engine, start to delivered result; returns seconds and the record count.
double timeScan(std::size_t& records) {
  auto window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {1024, 768}});
  window->makeKeyAndVisible();
  MediaManager manager;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> count{0};
  const auto start = std::chrono::steady_clock::now();
  // The callback only stores the count and sets done. The main queue runs until done is set, for
  // at most an hour, and the clock is read right after, so the time spans start to delivery.
  manager.fetchMedia([&](std::vector<MediaPtr> result) {
    count = result.size();
    done = true;
  });
  mainQueue()->runUntil([&] { return done.load(); }, std::chrono::hours(1));
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  // Outside the timed span, waits up to a minute until the window holds no ProgressBar, and only
  // then clears the key window.
  mainQueue()->runUntil([&] { return ui::findViews<ProgressBar>(window).empty(); },
                        std::chrono::minutes(1));
  ui::Window::clearKeyWindow();
  // records receives only the count from this run, so main reports the count from the last run.
  records = count;
  return seconds;
}

// Walks every entry of the folder, marker and text files included, with one read of up to 64 KiB
// per file. The time covers listing, opening and reading.
double timeFloor(const fs::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<char> buffer(64 * 1024);
  std::size_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) total += static_cast<std::size_t>(n);
    ::close(fd);
  }
  // A total of zero is only reported; the time is still returned.
  if (total == 0) std::cerr << "floor read nothing\n";
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 10000;
  int runs = 3;
  fs::path dir;
  std::string cliPath;
  bool exiftool = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--entries") entries = std::stoi(next());
    else if (arg == "--runs") runs = std::stoi(next());
    else if (arg == "--dir") dir = next();
    else if (arg == "--memory") cliPath = next();
    else if (arg == "--no-exiftool") exiftool = false;
    else {
      std::cerr << "usage: scan_bench [--entries N] [--dir DIR] [--runs R] [--memory CLI_PATH] "
                   "[--no-exiftool]\n";
      return 2;
    }
  }
  // The default folder name carries the entries count, so runs of different sizes build and reuse
  // separate folders.
  if (dir.empty()) dir = fs::temp_directory_path() / ("ferrypic-scan-bench-" + std::to_string(entries));
  const fs::path folder = dir / "Documents";
  ::setenv("FERRYPIC_HOME", dir.c_str(), 1);
  buildFolder(folder, entries);
  // Drains work already queued on the main queue before anything is timed.
  mainQueue()->runUntilIdle();

  // This pass only warms the cache; its time is discarded.
  timeFloor(folder);  // warm the cache
  std::vector<double> ours, floors;
  std::size_t records = 0;
  // Each run does one scan and then one floor pass, giving each list one time per run for the
  // medians.
  for (int r = 0; r < runs; ++r) {
    ours.push_back(timeScan(records));
    floors.push_back(timeFloor(folder));
  }
  const double scan = median(ours);
  const double floor = median(floors);
  std::printf("entries            %d\n", entries);
  std::printf("records            %zu\n", records);
  std::printf("our scan           %.3f s (median of %d)\n", scan, runs);
  std::printf("floor (64 KiB)     %.3f s (median of %d)\n", floor, runs);
  std::printf("scan / floor       %.2f\n", scan / floor);
  if (exiftool) {
    const auto start = std::chrono::steady_clock::now();
    // exiftool runs once rather than as a median, so its time includes process start-up.
    auto result = testing::runProcess({"exiftool", "-fast", "-q", "-q", "-j", "-MediaGroupUUID",
                                       "-ContentIdentifier", folder.string()});
    const double exif = Seconds(std::chrono::steady_clock::now() - start).count();
    std::size_t found = 0;
    // Counts each occurrence of the quoted tag name in the JSON output. Advancing p by one after a
    // hit resumes the search past it.
    for (std::size_t p = 0; (p = result.out.find("\"MediaGroupUUID\"", p)) != std::string::npos; ++p) ++found;
    std::size_t foundMovies = 0;
    for (std::size_t p = 0; (p = result.out.find("\"ContentIdentifier\"", p)) != std::string::npos; ++p) ++foundMovies;
    std::printf("exiftool -fast     %.3f s (%zu image and %zu movie identifiers)\n", exif, found,
                foundMovies);
    std::printf("exiftool / scan    %.1f\n", exif / scan);
  }
  if (!cliPath.empty()) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // In the child, standard output goes to /dev/null so the JSON does not mix with the report.
      // Exit status 127 means execl failed.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(cliPath.c_str(), cliPath.c_str(), "--json", "scan", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    ::wait4(pid, &status, 0, &usage);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    // The exit value shows -1 when the child did not exit normally.
    std::printf("ferrypic-cli scan  %.3f s, peak memory %.1f MB, exit %d\n", seconds,
                usage.ru_maxrss / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return 0;
}
