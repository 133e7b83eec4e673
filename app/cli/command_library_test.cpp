// ferrypic-cli library on a real library made by the photo library itself.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/photos/photo_library.h"
#include "library/metadata/testing/media_fixtures.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;

// Fixed options and blanked variables go in front of every command, so the library path comes only
// from --library.
testing::ProcessResult cli(const testing::TempDir& home, const fs::path& library,
                           std::vector<std::string> args) {
  args.insert(args.begin(), {FERRYPIC_CLI_PATH, "--home", home.path().string(), "--library",
                             library.string()});
  return testing::runProcess(args, {"FERRYPIC_HOME=", "FERRYPIC_LIBRARY="});
}

TEST(CommandLibraryTest, ListsItemsWithTheirFilesAndContentIdentifiers) {
  testing::TempDir home;
  testing::TempDir source;
  const fs::path folder = home / "Roll";

  testing::ProcessResult missing = cli(home, folder, {"--json", "library"});
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(nlohmann::json::parse(missing.out), nlohmann::json::parse(R"({"items":[]})"));
  // Listing a missing folder must report no items and must not create the folder.
  EXPECT_FALSE(fs::exists(folder)) << "listing makes no library";

  // The still and movie share one content identifier, while clip.mov is given none.
  ASSERT_TRUE(testing::makeJpeg(source / "IMG_1.JPG", {.contentIdentifier = "4F1E-LIVE"}).ok());
  ASSERT_TRUE(testing::makeMovie(source / "IMG_1.MOV", {.contentIdentifier = "4F1E-LIVE"}).ok());
  ASSERT_TRUE(testing::makeMovie(source / "clip.mov").ok());
  PhotoLibrary::Options options;
  // The permission is stored in a settings file under the test home and granted up front, so the
  // library accepts the changes.
  options.authorization = std::make_shared<PhotoLibraryAuthorization>(
      std::make_shared<UserDefaults>(home / "settings.json"));
  options.authorization->setAuthorizationStatus(AuthorizationStatus::authorized);
  {
    auto library = PhotoLibrary::open(folder, options);
    ASSERT_TRUE(library.ok());
    ASSERT_TRUE((*library)
                    ->performChangesAndWait([&](PhotoLibraryChange& change) {
                      // One creation request with a photo and a paired video makes a single Live
                      // Photo item.
                      AssetCreationRequest& live = change.creationRequestForAsset();
                      live.addResourceWithType(AssetResourceType::photo, source / "IMG_1.JPG");
                      live.addResourceWithType(AssetResourceType::pairedVideo,
                                               source / "IMG_1.MOV");
                      change.creationRequestForAssetFromVideoAtFileURL(source / "clip.mov");
                    })
                    .ok());
  }

  testing::ProcessResult json = cli(home, folder, {"--json", "library"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The live item's identifier is reported. The plain clip's identifier is an empty string.
  EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"({"items":[
      {"kind":"livePhoto","files":["IMG_1.JPG","IMG_1.MOV"],"contentIdentifier":"4F1E-LIVE"},
      {"kind":"video","files":["clip.mov"],"contentIdentifier":""}]})"));

  testing::ProcessResult text = cli(home, folder, {"library"});
  ASSERT_EQ(text.status, 0) << text.err;
  // In the text form, the kind is padded to 10 columns and the files are joined by " + ".
  EXPECT_EQ(text.out, "livePhoto IMG_1.JPG + IMG_1.MOV  [4F1E-LIVE]\nvideo     clip.mov\n");
}

}  // namespace
}  // namespace ferrypic
