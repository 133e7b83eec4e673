// Thumbnail benchmark: builds a folder of 12-megapixel photos (JPEG with and without an Exif
// preview, HEIC with and without an embedded thumbnail) and a few 1080p movies, then in one run
// times, side by side:
//   - `ferrypic-cli thumbnails` over the photos (scan included, both cores busy through the
//     utility queue) against `vipsthumbnail -s 320` over the same files, split between two
//     processes so that both cores are busy too;
//   - `ferrypic-cli thumbnails` over the movies against ffmpeg taking the frame at one second
//     scaled within 200 x 200, two processes at a time;
// and prints per-file times and the ratios (peer time / ours: above 1 means we are faster).
//
//   thumbnails_bench [--dir DIR] [--runs R] [--cli PATH]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/testing/process.h"

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using ferrypic::testing::runProcess;

namespace {

constexpr int kPlainJpegs = 8;
constexpr int kPreviewJpegs = 8;
constexpr int kPlainHeics = 3;
constexpr int kThumbHeics = 3;
constexpr int kMovies = 3;
constexpr int kBuiltVersion = 1;

void run(const std::vector<std::string>& argv) {
  auto result = runProcess(argv);
  if (result.status != 0) {
    std::cerr << argv[0] << " failed: " << result.err << "\n";
    std::exit(1);
  }
}

std::string numbered(const char* stem, int i, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%02d.%s", stem, i, extension);
  return name;
}

// A 12-megapixel picture with sensor-like noise, different for each `variant`.
void makeSource(const fs::path& path, int variant) {
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=s=4000x3000,hue=h=" + std::to_string(variant * 37) + ",noise=alls=12:allf=u:all_seed=" +
           std::to_string(variant),
       "-frames:v", "1", "-q:v", "3", path.string()});
}

void buildFolders(const fs::path& dir) {
  const fs::path marker = dir / ".bench-built";
  {
    std::ifstream in(marker);
    int built = 0;
    if (in >> built && built == kBuiltVersion) return;
  }
  fs::remove_all(dir);
  const fs::path photos = dir / "photos";
  const fs::path movies = dir / "movies";
  fs::create_directories(photos);
  fs::create_directories(movies);
  std::cerr << "building the fixtures in " << dir << " (HEIC encoding takes a while)\n";
  int variant = 1;
  for (int i = 0; i < kPlainJpegs; ++i) makeSource(photos / numbered("plain", i, "jpg"), variant++);
  const fs::path preview = dir / "preview.jpg";
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120", "-frames:v",
       "1", preview.string()});
  for (int i = 0; i < kPreviewJpegs; ++i) {
    const fs::path file = photos / numbered("preview", i, "jpg");
    makeSource(file, variant++);
    // The Exif preview cameras write; half of them also turned, as a phone held upright.
    std::vector<std::string> argv = {"exiftool", "-q", "-overwrite_original",
                                     "-ThumbnailImage<=" + preview.string()};
    if (i % 2 == 0) argv.push_back("-Orientation#=6");
    argv.push_back(file.string());
    run(argv);
  }
  const fs::path source = dir / "source.jpg";
  for (int i = 0; i < kPlainHeics + kThumbHeics; ++i) {
    makeSource(source, variant++);
    const bool thumb = i >= kPlainHeics;
    std::vector<std::string> argv = {"heif-enc", "-q", "50", "-p", "preset=ultrafast"};
    if (thumb) argv.insert(argv.end(), {"-t", "512"});
    argv.insert(argv.end(), {source.string(), "-o",
                             (photos / numbered(thumb ? "thumb" : "plain", i, "heic")).string()});
    run(argv);
  }
  for (int i = 0; i < kMovies; ++i) {
    const fs::path file = movies / numbered("movie", i, "mp4");
    run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=1920x1080:r=30:d=5,noise=alls=8:allf=t", "-c:v", "libx264", "-preset",
         "veryfast", "-pix_fmt", "yuv420p", "-metadata:s:v:0", i == 0 ? "rotate=90" : "rotate=0",
         file.string()});
  }
  fs::remove(preview);
  fs::remove(source);
  std::ofstream(marker) << kBuiltVersion;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// An application home whose transfer folder holds links to `files`.
fs::path makeHome(const fs::path& home, const std::vector<fs::path>& files) {
  fs::remove_all(home);
  fs::create_directories(home / "Documents");
  for (const auto& file : files) fs::create_hard_link(file, home / "Documents" / file.filename());
  return home;
}

double timeOurs(const std::string& cli, const fs::path& home, std::size_t expectReady) {
  const auto start = std::chrono::steady_clock::now();
  auto result = runProcess({cli, "--home", home.string(), "thumbnails"});
  const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
  std::size_t ready = 0;
  for (std::size_t at = 0; (at = result.out.find("\tready\t", at)) != std::string::npos; ++at) {
    ++ready;
  }
  if (result.status != 0 || ready != expectReady) {
    std::cerr << "ferrypic-cli thumbnails made " << ready << " of " << expectReady
              << " thumbnails: " << result.out << result.err << "\n";
    std::exit(1);
  }
  return seconds;
}

// Runs each command line in its own process, `parallel` at a time; returns the wall time.
double timeParallel(const std::vector<std::vector<std::string>>& commands, std::size_t parallel) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t next = 0;
  std::size_t running = 0;
  bool failed = false;
  while (next < commands.size() || running > 0) {
    while (running < parallel && next < commands.size()) {
      const auto& argv = commands[next++];
      pid_t pid = ::fork();
      if (pid == 0) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
      }
      ++running;
    }
    int status = 0;
    ::wait(&status);
    --running;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
  }
  if (failed) {
    std::cerr << commands.front().front() << " failed\n";
    std::exit(1);
  }
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = FERRYPIC_BENCH_DIR;
  std::string cli = FERRYPIC_CLI_PATH;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--dir") {
      dir = argv[++i];
    } else if (i + 1 < argc && arg == "--runs") {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && arg == "--cli") {
      cli = argv[++i];
    } else {
      std::cerr << "usage: thumbnails_bench [--dir DIR] [--runs R] [--cli PATH]\n";
      return 2;
    }
  }
  for (const char* tool : {"ffmpeg", "exiftool", "heif-enc", "vipsthumbnail"}) {
    if (!ferrypic::testing::haveProgram(tool)) {
      std::cerr << tool << " is needed\n";
      return 1;
    }
  }
  buildFolders(dir);
  const auto photos = filesIn(dir / "photos");
  const auto movies = filesIn(dir / "movies");
  const fs::path photoHome = makeHome(dir / "home-photos", photos);
  const fs::path movieHome = makeHome(dir / "home-movies", movies);
  const fs::path peerOut = dir / "peer-out";
  fs::create_directories(peerOut);

  // The peers: vipsthumbnail over two halves of the photos, ffmpeg per movie, two at a time.
  std::vector<std::vector<std::string>> vipsCommands(2);
  for (auto& command : vipsCommands) {
    command = {"vipsthumbnail", "-s", "320", "-o", (peerOut / "%s.jpg").string()};
  }
  for (std::size_t i = 0; i < photos.size(); ++i) vipsCommands[i % 2].push_back(photos[i]);
  std::vector<std::vector<std::string>> ffmpegCommands;
  for (const auto& movie : movies) {
    ffmpegCommands.push_back(
        {"ffmpeg", "-v", "error", "-y", "-threads", "1", "-ss", "1", "-i", movie.string(),
         "-frames:v", "1", "-vf", "scale=200:200:force_original_aspect_ratio=decrease",
         (peerOut / (movie.stem().string() + ".jpg")).string()});
  }

  std::vector<double> ours, peer, oursMovies, peerMovies;
  for (int r = 0; r < runs; ++r) {
    ours.push_back(timeOurs(cli, photoHome, photos.size()));
    peer.push_back(timeParallel(vipsCommands, 2));
    oursMovies.push_back(timeOurs(cli, movieHome, movies.size()));
    peerMovies.push_back(timeParallel(ffmpegCommands, 2));
  }
  const double o = median(ours), p = median(peer), om = median(oursMovies),
               pm = median(peerMovies);
  std::printf("photos: %zu files (%d JPEG, %d JPEG with Exif preview, %d HEIC, %d HEIC with "
              "thumbnail), 12 MP, median of %d runs\n",
              photos.size(), kPlainJpegs, kPreviewJpegs, kPlainHeics, kThumbHeics, runs);
  std::printf("  ferrypic-cli thumbnails   %7.1f ms/file  (%.2f s)\n", 1000 * o / photos.size(), o);
  std::printf("  vipsthumbnail -s 320 x2   %7.1f ms/file  (%.2f s)\n", 1000 * p / photos.size(), p);
  std::printf("  ratio vipsthumbnail/ours  %7.2f\n", p / o);
  std::printf("movies: %zu files, 1080p H.264, 5 s\n", movies.size());
  std::printf("  ferrypic-cli thumbnails   %7.1f ms/file  (%.2f s)\n", 1000 * om / movies.size(), om);
  std::printf("  ffmpeg -ss 1 frame x2     %7.1f ms/file  (%.2f s)\n", 1000 * pm / movies.size(), pm);
  std::printf("  ratio ffmpeg/ours         %7.2f\n", pm / om);
  return 0;
}
