// Tag detection on real files whose Exif carries CustomRendered, LensModel and UserComment, as
// exiftool writes them.

#include <gtest/gtest.h>

#include "analysis/media_tags.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/dispatch/queue.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ImageFixture;

// Keeps the tags it is handed and notes that the segue was requested.
class Picker : public MediaTagsController {
 public:
  void setAvailableTags(std::vector<Tags> tags) override { availableTags = std::move(tags); }
  void performSegueWithIdentifier(const std::string&) override { opened = true; }
  std::vector<Tags> availableTags;
  bool opened = false;
};

TEST(MediaTagsExifTest, DecisionTableOnRealFiles) {
  testing::TempDir dir;
  auto exif = [](std::optional<int> rendered, std::optional<std::string> lens,
                 std::optional<std::string> comment) {
    ImageFixture image;
    image.customRendered = rendered;
    image.lensModel = std::move(lens);
    image.userComment = std::move(comment);
    return image;
  };
  // Each row gives the file name, whose extension picks both the writer and the detector's branch,
  // plus the record kind, the Exif fields and the tags expected in append order. The png and tiff
  // rows carry CustomRendered 3 and a front lens, and the Live row carries 6. These rows check
  // that those branches ignore fields they do not read.
  const struct {
    const char* file;
    MediaKind kind;
    ImageFixture image;
    std::vector<Tags> expected;
  } kCases[] = {
      {"pano.jpg", MediaKind::photo, exif(6, "iPhone 15 back camera", {}), {Tags::panorama}},
      {"portrait.JPG", MediaKind::photo, exif(8, {}, {}), {Tags::portrait}},
      {"hdr.heic", MediaKind::photo, exif(3, {}, {}), {Tags::hdr}},
      {"selfie_pano.jpeg", MediaKind::photo, exif(6, "iPhone 15 FRONT Camera 2.7mm f/1.9", {}),
       {Tags::panorama, Tags::selfie}},
      {"other_rendered.jpg", MediaKind::photo, exif(1, "Rear", {}), {}},
      {"shot.png", MediaKind::photo, exif({}, {}, "Screenshot"), {Tags::screenShot}},
      {"mention.png", MediaKind::photo, exif({}, {}, "a screenshot of a chat"), {}},
      {"png_hdr.png", MediaKind::photo, exif(3, "front", {}), {}},
      {"tiff_hdr.tiff", MediaKind::photo, exif(3, "front", {}), {}},
      {"live_pano.jpg", MediaKind::live, exif(6, {}, {}), {Tags::live}},
      {"live_hdr_selfie.heic", MediaKind::live, exif(3, "Front camera", {}),
       {Tags::hdr, Tags::selfie, Tags::live}},
  };
  std::vector<MediaPtr> records;
  for (const auto& c : kCases) {
    const fs::path path = dir / c.file;
    const std::string ext = lowercasedExtension(path);
    // Any extension other than png, heic or tiff, including jpeg, is written as a JPEG.
    Status made = ext == "png"    ? testing::makePng(path, c.image)
                  : ext == "heic" ? testing::makeHeic(path, c.image)
                  : ext == "tiff" ? testing::makeTiff(path, c.image)
                                  : testing::makeJpeg(path, c.image);
    ASSERT_TRUE(made.ok()) << c.file << ": " << made.error().localizedDescription;
    if (c.kind == MediaKind::live) {
      // The Live record's movie is never written; detection reads only the still image.
      records.push_back(std::make_shared<Live>(Uuid::random(), splitFileName(path).name, Date{},
                                               std::nullopt, path, dir / "unused.mov", false));
    } else {
      records.push_back(std::make_shared<Photo>(std::nullopt, path, Date{}, false, false));
    }
  }

  // The long path puts its progress card on the key window, so one is made first and cleared
  // afterwards.
  auto window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {390, 844}});
  window->makeKeyAndVisible();
  auto picker = std::make_shared<Picker>();
  MediaTags::make(records)->fetchTags(picker);
  // Drains the main queue until the segue runs, by which time the background pass and the posted
  // completion have finished.
  ASSERT_TRUE(mainQueue()->runUntil([&] { return picker->opened; }, std::chrono::seconds(60)));
  ui::Window::clearKeyWindow();

  // records was built in kCases order, so index i pairs each record with its row.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]->mediaTags(), kCases[i].expected) << kCases[i].file;
  }
  // No row is a video or a gif, so video and animated are absent; the rest come by rank, with
  // selfie (3) before live (4).
  EXPECT_EQ(picker->availableTags,
            (std::vector<Tags>{Tags::selfie, Tags::live, Tags::portrait, Tags::panorama, Tags::hdr,
                               Tags::screenShot}));
}

}  // namespace
}  // namespace ferrypic
