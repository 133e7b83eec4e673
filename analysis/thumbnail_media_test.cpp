/*
 * Runs Thumbnail::makeThumbnail on real photos, HEIC files and movies made by ffmpeg, exiftool and
 * heif-enc, and reads the results back with vips. Each test gets a ScopedHome, a media TempDir and
 * an emptied thumbnails folder. It also checks that makeThumbnail writes nothing to the console.
 * The checks cover orientation and size bounds, embedded HEIC thumbnails, Live stills, rotated
 * movies, which movie frame is taken, failures that leave the record requested, and the order of
 * publishing and the cell's callback.
 */
#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/thumbnail.h"
#include "library/directories.h"
#include "platform/core/console.h"
#include "platform/dispatch/queue.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;
using testing::runProcess;
using testing::ScopedHome;
using testing::TempDir;
using testing::writeFile;

// Fails with the program name and its error output when the program exits non-zero.
void run(const std::vector<std::string>& argv) {
  auto result = runProcess(argv);
  ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.err;
}

// A still picture from ffmpeg's test pattern.
void makeJpeg(const fs::path& path, int width, int height) {
  // testsrc draws a coloured pattern, and -frames:v 1 keeps a single frame. The .jpg extension
  // makes ffmpeg write a JPEG.
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v", "1",
       path.string()});
}

// A movie `filter` draws, encoded with H.264, then given a rotation tag when asked.
void makeMovie(const fs::path& path, const std::string& filter, const char* rotate = nullptr) {
  // With a rotation, the movie is first encoded to a side file, then remuxed with -c copy so that
  // only the stream's rotate metadata changes.
  const fs::path plain = rotate ? fs::path(path.string() + ".plain.mp4") : path;
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter, "-c:v", "libx264", "-pix_fmt",
       "yuv420p", plain.string()});
  if (!rotate) return;
  run({"ffmpeg", "-v", "error", "-y", "-i", plain.string(), "-c", "copy", "-metadata:s:v:0",
       std::string("rotate=") + rotate, path.string()});
  fs::remove(plain);
}

// Sequential access reads the file top to bottom once; copy_memory then holds the decoded pixels,
// so getpoint can read any position.
vips::VImage load(const fs::path& path) {
  return vips::VImage::new_from_file(path.c_str(),
                                     vips::VImage::option()->set("access", "sequential"))
      .copy_memory();
}

bool isJpeg(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[3] = {};
  in.read(magic, 3);
  // Checks the JPEG start-of-image marker FF D8 followed by the FF of the next marker; a file
  // shorter than three bytes fails through the stream state.
  return in && magic[0] == '\xFF' && magic[1] == '\xD8' && magic[2] == '\xFF';
}

enum class Colour { red, blue, other };
Colour colourAt(const vips::VImage& image, int x, int y) {
  std::vector<double> p = image.getpoint(x, y);
  // Loose thresholds allow for JPEG and video compression around pure red and pure blue; anything
  // else is reported as a failure and returns other.
  if (p[0] > 200 && p[1] < 60 && p[2] < 60) return Colour::red;
  if (p[0] < 60 && p[1] < 60 && p[2] > 200) return Colour::blue;
  ADD_FAILURE() << "neither red nor blue: " << p[0] << " " << p[1] << " " << p[2];
  return Colour::other;
}

class ThumbnailMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveProgram("ffmpeg") || !testing::haveProgram("exiftool")) {
      GTEST_SKIP() << "ffmpeg and exiftool make the fixtures";
    }
    // The tests read the results with vips directly.
    ASSERT_EQ(VIPS_INIT("analysis_integration_tests"), 0);
    ScopedConsoleSink quiet([](const std::string&) {});  // "Folder not exist yet" on a new home
    // Each test starts from an empty thumbnails folder, so counting its files counts only this
    // test's output.
    Directories().resetThumbnailsFolder();
  }

  std::shared_ptr<Photo> photo(const fs::path& path) {
    return std::make_shared<Photo>(std::nullopt, path, Date{}, std::nullopt, std::nullopt);
  }
  std::shared_ptr<Video> video(const fs::path& path) {
    return std::make_shared<Video>(std::nullopt, path, Date{}, std::nullopt, std::nullopt,
                                   std::nullopt);
  }

  // Makes the thumbnail with every console line caught: none may reach the user.
  void make(const MediaPtr& record, std::shared_ptr<ThumbnailCell> cell = nullptr) {
    std::vector<std::string> lines;
    {
      ScopedConsoleSink sink([&](const std::string& line) { lines.push_back(line); });
      Thumbnail().makeThumbnail(record, std::move(cell));
    }
    // The streamed message is evaluated only when the expectation fails, that is when lines is not
    // empty, so front() has an element.
    EXPECT_TRUE(lines.empty()) << lines.front();
  }

  std::vector<fs::path> thumbnailFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Directories().thumbnailsFolderURL())) {
      files.push_back(entry.path());
    }
    return files;
  }

  ScopedHome home;
  TempDir media;
};

TEST_F(ThumbnailMediaTest, PhotosComeOutUprightJpegsWithinBoundsAndNeverEnlarged) {
  // Expected sizes scale the longest displayed side to 320 pixels. Orientation 6 or 8 shows 600 x
  // 400 pixels as 400 x 600, giving 320 * 400 / 600 = 213 by 320. Orientation 3 turns the picture
  // by half and keeps 320 by 213. A 1200 x 900 picture gives 320 x 240.
  const struct {
    const char* description;
    int width, height;
    const char* orientation;  // Exif Orientation written by exiftool, or none
    int expectWidth, expectHeight;
  } kCases[] = {
      {"orientation 6 landscape pixels show portrait", 600, 400, "6", 213, 320},
      {"orientation 8 also turns", 600, 400, "8", 213, 320},
      {"orientation 3 keeps the shape", 600, 400, "3", 320, 213},
      {"large landscape, no tag", 1200, 900, nullptr, 320, 240},
      {"small picture is not enlarged", 100, 80, nullptr, 100, 80},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const fs::path source = media / ("photo" + std::to_string(index++) + ".jpg");
    makeJpeg(source, c.width, c.height);
    if (c.orientation) {
      // The # suffix makes exiftool write the number as given rather than a printed name.
      run({"exiftool", "-q", "-overwrite_original", std::string("-Orientation#=") + c.orientation,
           source.string()});
    }
    auto record = photo(source);
    make(record);
    auto snapshot = record->thumbnailSnapshot();
    ASSERT_EQ(snapshot.status, ThumbnailStatus::ready);
    ASSERT_TRUE(snapshot.path.has_value());
    EXPECT_EQ(*snapshot.path,
              Directories().thumbnailsFolderURL() / record->mediaId().uuidString());
    EXPECT_TRUE(isJpeg(*snapshot.path));
    vips::VImage thumb = load(*snapshot.path);
    // A tolerance of one pixel allows either rounding of the scaled side.
    EXPECT_NEAR(thumb.width(), c.expectWidth, 1);
    EXPECT_NEAR(thumb.height(), c.expectHeight, 1);
    EXPECT_LE(std::max(thumb.width(), thumb.height()), Thumbnail::kPhotoMaxPixelSize);
  }
  // Each case writes one thumbnail, so any extra file would be a leftover.
  EXPECT_EQ(thumbnailFiles().size(), std::size(kCases)) << "no partial files left behind";
}

// An embedded thumbnail smaller than the bound must not stand in for the picture: the result
// would be smaller than a cell asks for. One large enough may.
TEST_F(ThumbnailMediaTest, HeicEmbeddedThumbnailIsUsedOnlyWhenLargeEnough) {
  if (!testing::haveProgram("heif-enc")) GTEST_SKIP() << "heif-enc makes the fixtures";
  // The 800 x 600 source scales to 320 x 240 whether the full image or the 480 embedded thumbnail
  // is used; the 128 one must be passed over.
  const fs::path source = media / "source.jpg";
  makeJpeg(source, 800, 600);
  const struct {
    const char* thumb;
  } kCases[] = {{"128"}, {"480"}, {nullptr}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.thumb ? c.thumb : "no embedded thumbnail");
    const fs::path heic = media / (std::string("photo") + (c.thumb ? c.thumb : "") + ".heic");
    // Quality 50 and the ultrafast preset keep encoding quick, and -t embeds a thumbnail of the
    // given size.
    std::vector<std::string> argv = {"heif-enc", "-q", "50", "-p", "preset=ultrafast"};
    if (c.thumb) argv.insert(argv.end(), {"-t", c.thumb});
    argv.insert(argv.end(), {source.string(), "-o", heic.string()});
    run(argv);
    auto record = photo(heic);
    make(record);
    ASSERT_EQ(record->thumbnailStatus(), ThumbnailStatus::ready);
    vips::VImage thumb = load(*record->thumbnailPath());
    EXPECT_EQ(thumb.width(), 320);
    EXPECT_EQ(thumb.height(), 240);
  }
}

TEST_F(ThumbnailMediaTest, LiveRecordGetsItsStillImage) {
  const fs::path still = media / "IMG_1.JPG";
  makeJpeg(still, 400, 300);
  // The movie file is never made; only the still is read.
  auto live = std::make_shared<Live>(Uuid::random(), "IMG_1", Date{}, std::nullopt, still,
                                     media / "IMG_1.MOV", std::nullopt);
  make(live);
  ASSERT_EQ(live->thumbnailStatus(), ThumbnailStatus::ready);
  // 400 x 300 scales to width 320.
  EXPECT_EQ(load(*live->thumbnailPath()).width(), 320);
}

// The reference is ffmpeg's own rendering of the frame, which applies the track's display
// matrix: the thumbnail must put the red half where ffmpeg puts it.
TEST_F(ThumbnailMediaTest, RotatedMovieComesOutRotated) {
  // A 320 x 240 red field with a 160-wide blue field laid over its right half, lasting two
  // seconds.
  const std::string halves =
      "color=c=red:s=320x240:r=30:d=2[a];color=c=blue:s=160x240:r=30:d=2[b];"
      "[a][b]overlay=x=160";
  const struct {
    const char* rotate;
    int width, height;
  } kCases[] = {{nullptr, 200, 150}, {"90", 150, 200}, {"270", 150, 200}, {"180", 200, 150}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rotate ? c.rotate : "none");
    const fs::path movie = media / (std::string("halves") + (c.rotate ? c.rotate : "0") + ".mp4");
    makeMovie(movie, halves, c.rotate);
    const fs::path reference = media / "reference.png";
    // -ss 1 takes the frame at one second, the same time the thumbnail uses.
    run({"ffmpeg", "-v", "error", "-y", "-ss", "1", "-i", movie.string(), "-frames:v", "1",
         reference.string()});
    vips::VImage expected = load(reference);

    auto record = video(movie);
    make(record);
    ASSERT_EQ(record->thumbnailStatus(), ThumbnailStatus::ready);
    vips::VImage thumb = load(*record->thumbnailPath());
    EXPECT_EQ(thumb.width(), c.width);
    EXPECT_EQ(thumb.height(), c.height);
    // The middle of each quadrant: which two are red tells all four turns apart.
    const double fx[] = {0.25, 0.75, 0.25, 0.75}, fy[] = {0.25, 0.25, 0.75, 0.75};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(colourAt(thumb, static_cast<int>(fx[i] * thumb.width()),
                         static_cast<int>(fy[i] * thumb.height())),
                colourAt(expected, static_cast<int>(fx[i] * expected.width()),
                         static_cast<int>(fy[i] * expected.height())))
          << "quadrant " << i;
    }
    // Two seconds, in the " m:ss" form padded to two characters.
    EXPECT_EQ(record->duration(), " 0:02");
  }
}

TEST_F(ThumbnailMediaTest, MovieFrameIsTheOneAtOneSecondOrTheNearest) {
  // In the first case, the frame at exactly one second is the first blue one, and the movie lasts
  // three seconds. In the second case, a half-second movie has no frame at one second, so its last
  // frame, which is red, is used. Its 0.5 seconds truncates to " 0:00".
  const struct {
    const char* description;
    std::string filter;
    Colour colour;
    const char* duration;
  } kCases[] = {
      {"red for a second, then blue",
       "color=c=red:s=64x48:r=30:d=1[a];color=c=blue:s=64x48:r=30:d=2[b];[a][b]concat",
       Colour::blue, " 0:03"},
      {"shorter than a second: its last frame", "color=c=red:s=64x48:r=30:d=0.5", Colour::red,
       " 0:00"},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const fs::path movie = media / ("timed" + std::to_string(index++) + ".mp4");
    makeMovie(movie, c.filter);
    auto record = video(movie);
    make(record);
    ASSERT_EQ(record->thumbnailStatus(), ThumbnailStatus::ready);
    vips::VImage thumb = load(*record->thumbnailPath());
    // 64 x 48 already fits within 200 x 200.
    EXPECT_EQ(thumb.width(), 64) << "small frames are not enlarged";
    EXPECT_EQ(colourAt(thumb, 32, 24), c.colour);
    EXPECT_EQ(record->duration(), c.duration);
  }
}

TEST_F(ThumbnailMediaTest, UndecodableFileStaysRequestedAndIsRetried) {
  const struct {
    const char* name;
    bool isVideo;
  } kCases[] = {{"broken.jpg", false}, {"broken.mov", true}, {"empty.heic", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path source = media / c.name;
    // Either text after the JPEG marker or an empty file, so decoding fails once the file is
    // opened.
    writeFile(source, std::string(c.name).starts_with("empty") ? "" : "\xFF\xD8 not a picture");
    MediaPtr record = c.isVideo ? MediaPtr(video(source)) : MediaPtr(photo(source));
    make(record);
    EXPECT_EQ(record->thumbnailStatus(), ThumbnailStatus::requested);
    EXPECT_FALSE(record->thumbnailPath().has_value());
    if (c.isVideo) {
      // No duration either, since setDuration runs only after a frame has been read.
      EXPECT_FALSE(static_cast<Video&>(*record).duration().has_value());
      // Written under a .mp4 name so that ffmpeg picks the container from the extension, then
      // renamed over the broken file so the record's path is unchanged.
      makeMovie(source.string() + ".mp4", "color=c=red:s=64x48:r=30:d=2");
      fs::rename(source.string() + ".mp4", source);
    } else {
      makeJpeg(source.string() + ".jpg", 64, 48);
      fs::rename(source.string() + ".jpg", source);
    }
    make(record);
    EXPECT_EQ(record->thumbnailStatus(), ThumbnailStatus::ready) << "a new attempt succeeds";
  }
  // The failed attempts must leave no .partial files in the thumbnails folder.
  for (const auto& file : thumbnailFiles()) {
    EXPECT_EQ(file.filename().string().find(".partial"), std::string::npos) << file;
  }
}

TEST_F(ThumbnailMediaTest, UnwritableThumbnailKeepsTheVideoDurationButStaysRequested) {
  const fs::path movie = media / "clip.mp4";
  makeMovie(movie, "color=c=red:s=64x48:r=30:d=5");
  // With the folder gone, the JPEG write fails after the frame and the duration have been taken.
  fs::remove_all(Directories().thumbnailsFolderURL());
  auto record = video(movie);
  make(record);
  // setDuration runs before the write, so the length survives the failed write.
  EXPECT_EQ(record->duration(), " 0:05");
  EXPECT_EQ(record->thumbnailStatus(), ThumbnailStatus::requested);
  EXPECT_FALSE(record->thumbnailPath().has_value());
}

TEST_F(ThumbnailMediaTest, CellHearsOnTheMainQueueAfterTheRecordIsPublished) {
  struct Cell final : ThumbnailCell {
    void thumbnailReady(const MediaPtr& record) override {
      ready.push_back(record);
      statusSeen = record->thumbnailStatus();
    }
    std::vector<MediaPtr> ready;
    ThumbnailStatus statusSeen = ThumbnailStatus::notRequested;
  };
  const fs::path source = media / "a.jpg";
  makeJpeg(source, 64, 48);
  auto record = photo(source);
  auto cell = std::make_shared<Cell>();
  make(record, cell);
  // The callback is posted to the main queue, which has not run yet.
  EXPECT_TRUE(cell->ready.empty()) << "posted, not called on the worker";
  mainQueue()->runUntilIdle();
  ASSERT_EQ(cell->ready.size(), 1u);
  EXPECT_EQ(cell->ready.front(), record);
  // publishThumbnail runs before the post, so the cell already sees ready.
  EXPECT_EQ(cell->statusSeen, ThumbnailStatus::ready);
}

}  // namespace
}  // namespace ferrypic
