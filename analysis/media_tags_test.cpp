/*
 * Drives MediaTags through fetchTags on files whose contents are not images or movies, so no Exif
 * is found and tags follow only from kind and extension. The fixture makes a key window for the
 * progress card. Its controller records the order of its two calls and checks that the tags arrive
 * on the main thread. The cases cover the long and short paths, an empty list, vanished files, a
 * record without a tag list, and the rank order of collectAvailableTags.
 */
#include "analysis/media_tags.h"

#include <gtest/gtest.h>

#include "platform/dispatch/queue.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::TempDir;
using testing::writeFile;

class RecordingController : public MediaTagsController {
 public:
  void setAvailableTags(std::vector<Tags> tags) override {
    // Both paths must call this on the main thread, including the short one, which runs on the
    // caller's thread.
    EXPECT_TRUE(isMainThread());
    availableTags = std::move(tags);
    events.push_back("availableTags");
  }
  void performSegueWithIdentifier(const std::string& identifier) override {
    events.push_back(identifier);
  }
  std::optional<std::vector<Tags>> availableTags;
  std::vector<std::string> events;
};

class MediaTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<ui::Window>(ui::Rect{{0, 0}, {390, 844}});
    window->makeKeyAndVisible();
    // Lets work posted while making the window run before the test starts.
    mainQueue()->runUntilIdle();
  }
  void TearDown() override { ui::Window::clearKeyWindow(); }

  MediaPtr photo(const std::string& fileName) {
    writeFile(dir / fileName, "no image data");
    return std::make_shared<Photo>(std::nullopt, dir / fileName, Date{}, false, false);
  }
  MediaPtr video(const std::string& fileName) {
    writeFile(dir / fileName, "no movie data");
    return std::make_shared<Video>(std::nullopt, dir / fileName, Date{}, std::nullopt, false, false);
  }
  MediaPtr live(const std::string& name) {
    writeFile(dir / (name + ".JPG"), "no image data");
    writeFile(dir / (name + ".MOV"), "no movie data");
    return std::make_shared<Live>(Uuid::random(), name, Date{}, std::nullopt, dir / (name + ".JPG"),
                                  dir / (name + ".MOV"), false);
  }

  // Runs fetchTags to its end: the segue.
  std::shared_ptr<RecordingController> fetch(const std::vector<MediaPtr>& records) {
    auto controller = std::make_shared<RecordingController>();
    MediaTags::make(records)->fetchTags(controller);
    // setAvailableTags and the segue are called back to back in one step, so a non-empty event
    // list means both have happened.
    EXPECT_TRUE(mainQueue()->runUntil([&] { return !controller->events.empty(); },
                                      std::chrono::seconds(30)));
    return controller;
  }

  TempDir dir;
  std::shared_ptr<ui::Window> window;
};

TEST_F(MediaTagsTest, KindAndExtensionTagsWithoutMetadata) {
  const struct {
    MediaPtr record;
    std::vector<Tags> tags;
  } kCases[] = {
      {photo("anim.gif"), {Tags::animated}},
      {photo("ANIM.GIF"), {Tags::animated}},
      {photo("scan.tiff"), {}},
      {photo("plain.jpg"), {}},
      {photo("plain.png"), {}},
      {video("clip.mov"), {Tags::video}},
      {live("IMG_1"), {Tags::live}},
  };
  std::vector<MediaPtr> records;
  for (const auto& c : kCases) records.push_back(c.record);
  auto controller = fetch(records);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record->path().filename().string());
    EXPECT_EQ(c.record->mediaTags(), c.tags);
    EXPECT_EQ(c.record->tagFetched(), true);
  }
  EXPECT_EQ(controller->availableTags, (std::vector<Tags>{Tags::video, Tags::live, Tags::animated}));
  EXPECT_EQ(controller->events, (std::vector<std::string>{"availableTags", "MediaTypesSegue"}));
}

TEST_F(MediaTagsTest, LongPathShowsTheCardStepsEachRecordThenCompletes) {
  std::vector<MediaPtr> records = {video("a.mov"), video("b.mp4"), photo("c.gif")};
  auto controller = std::make_shared<RecordingController>();
  MediaTags::make(records)->fetchTags(controller);
  // Checked right after fetchTags returns: the card is set up before the background pass is
  // queued.
  auto overlays = ui::findViews<ProgressBar>(window);
  ASSERT_EQ(overlays.size(), 1u);
  auto overlay = overlays[0];
  EXPECT_EQ(overlay->firstTitle->text, "Fetching media tags");
  EXPECT_EQ(overlay->countWhat(), 3);
  // Waits for the background pass, then drains the steps, the dismissal and the completion it
  // posted to the main queue.
  ThreadPool::shared().waitUntilIdle();
  mainQueue()->runUntilIdle();
  EXPECT_EQ(overlay->percentLabel->text, "100 %") << "every step lands before the completion";
  // Dismissal takes the card out of the view tree.
  EXPECT_EQ(overlay->superview(), nullptr);
  EXPECT_EQ(controller->events.back(), "MediaTypesSegue");
}

TEST_F(MediaTagsTest, EmptyListStillOpensThePicker) {
  // An empty list takes the long path; the card it shows has been dismissed by the time the segue
  // runs.
  auto controller = fetch({});
  EXPECT_EQ(controller->availableTags, std::vector<Tags>{});
  EXPECT_TRUE(ui::findViews<ProgressBar>(window).empty());
}

TEST_F(MediaTagsTest, ShortPathWhenTheLastRecordIsTagged) {
  MediaPtr untagged = video("a.mov");
  MediaPtr tagged = photo("b.jpg");
  // Stored as hdr, selfie; the answer comes by rank, selfie (3) before hdr (7).
  tagged->setMediaTags(std::vector<Tags>{Tags::hdr, Tags::selfie});
  tagged->setTagFetched(true);
  auto controller = std::make_shared<RecordingController>();
  MediaTags::make({untagged, tagged})->fetchTags(controller);
  // Answered at once on this thread, without an overlay or a pass.
  EXPECT_EQ(controller->availableTags, (std::vector<Tags>{Tags::selfie, Tags::hdr}));
  // The short path never visits earlier records.
  EXPECT_EQ(untagged->tagFetched(), false);
  EXPECT_TRUE(ui::findViews<ProgressBar>(window).empty());
}

TEST_F(MediaTagsTest, RecordsWhoseFilesAreGoneDoNotCount) {
  // Long path: the record is visited, then left out.
  MediaPtr gone = video("gone.mov");
  MediaPtr kept = photo("kept.gif");
  fs::remove(gone->path());
  auto controller = fetch({gone, kept});
  // Still tagged by the pass even though its file is gone, because dropMissingFiles runs only
  // afterwards.
  EXPECT_EQ(gone->mediaTags(), std::vector<Tags>{Tags::video});
  EXPECT_EQ(controller->availableTags, std::vector<Tags>{Tags::animated});

  // Short path.
  MediaPtr goneTagged = video("gone2.mov");
  goneTagged->setMediaTags(std::vector<Tags>{Tags::video});
  // Marking the last record fetched forces the short path, which drops goneTagged without
  // detecting anything.
  kept->setTagFetched(true);
  fs::remove(goneTagged->path());
  controller = fetch({goneTagged, kept});
  EXPECT_EQ(controller->availableTags, std::vector<Tags>{Tags::animated});
}

TEST_F(MediaTagsTest, RecordWithoutATagListGetsNoTagButIsMarked) {
  MediaPtr record = video("a.mov");
  // With no list, append adds nothing, but detect still marks the record fetched.
  record->setMediaTags(std::nullopt);
  auto controller = fetch({record});
  EXPECT_FALSE(record->mediaTags().has_value());
  EXPECT_EQ(record->tagFetched(), true);
  EXPECT_EQ(controller->availableTags, std::vector<Tags>{});
}

TEST(MediaTagsRankTest, AvailableTagsComeInDisplayOrder) {
  std::vector<MediaPtr> records;
  const std::vector<std::vector<Tags>> carried = {
      {Tags::hdr}, {Tags::video}, {Tags::selfie}, {Tags::animated, Tags::screenShot},
      {Tags::panorama, Tags::selfie}, {Tags::portrait}, {Tags::live}, {Tags::hdr}};
  for (const auto& tags : carried) {
    // All records share a path that need not exist: collectAvailableTags reads only the stored
    // tags and checks no files.
    auto record = std::make_shared<Photo>(std::nullopt, "/x.jpg", Date{}, false, false);
    record->setMediaTags(tags);
    records.push_back(record);
  }
  MediaTags detector(records);
  // Duplicates across records (hdr, selfie) appear once, and no record carries all, so rank 1
  // stays empty.
  EXPECT_EQ(detector.collectAvailableTags(),
            (std::vector<Tags>{Tags::video, Tags::selfie, Tags::live, Tags::portrait,
                               Tags::panorama, Tags::hdr, Tags::screenShot, Tags::animated}));
}

}  // namespace
}  // namespace ferrypic
