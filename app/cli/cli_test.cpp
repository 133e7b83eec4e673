// ferrypic-cli as a user runs it: a real process, a real home folder, real settings files.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "library/metadata/testing/media_fixtures.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ProcessResult;
using testing::TempDir;
using testing::writeFile;

// Puts the binary's path in front of the arguments and passes FERRYPIC_HOME and FERRYPIC_LIBRARY
// with empty values. A set FERRYPIC_HOME outranks --home (see HomeComesFromTheEnvironmentFirst),
// and the tests built on this helper expect paths under the --home folder they pass.
ProcessResult cli(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), FERRYPIC_CLI_PATH);
  env.push_back("FERRYPIC_HOME=");
  env.push_back("FERRYPIC_LIBRARY=");
  return testing::runProcess(args, env);
}

// All runs share one home folder, so the order one process stores is what the next process reads.
TEST(CliTest, SortOrderStoredByOneRunIsReadByTheNext) {
  TempDir home;
  ProcessResult shown = cli({"--home", home.path().string(), "sort"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // An empty home prints the date order with the number 1. After "name" is stored, the next run
  // prints the number 0.
  EXPECT_EQ(shown.out, "date (1)\n") << "date order when nothing is stored";

  ProcessResult stored = cli({"--home", home.path().string(), "sort", "name"});
  EXPECT_EQ(stored.status, 0) << stored.err;

  ProcessResult again = cli({"--home", home.path().string(), "sort"});
  EXPECT_EQ(again.out, "name (0)\n");

  // Options are placed after the command here, so the parser must accept them in either position.
  // The integer argument 7 is expected back as sortMedias 7, with the order shown as "date".
  ProcessResult json = cli({"sort", "--json", "--home", home.path().string(), "7"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed, nlohmann::json({{"sortMedias", 7}, {"order", "date"}}));
}

// Each case writes a bad settings file into a fresh home. The run must still succeed with the
// default order and warn on stderr. A later store must then replace the bad file so it can be read
// back.
TEST(CliTest, DamagedSettingsFileIsSurvived) {
  const struct {
    const char* description;
    std::string contents;
  } kCases[] = {
      {"cut short", "{\n  \"SortMedias\": 0,"},
      {"garbage", std::string("\0\xff\xfe garbage \x01", 14)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    TempDir home;
    // This is the settings file location that the paths test also expects.
    writeFile(home / "Library/Preferences/ferrypic.settings.json", c.contents);
    ProcessResult shown = cli({"--home", home.path().string(), "sort"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "date (1)\n");
    // The word "damaged" is the only part of the warning the test relies on.
    EXPECT_NE(shown.err.find("damaged"), std::string::npos) << shown.err;

    ProcessResult stored = cli({"--home", home.path().string(), "sort", "name"});
    EXPECT_EQ(stored.status, 0);
    // Reading back "name" proves the store overwrote the damaged file rather than failing on it.
    EXPECT_EQ(cli({"--home", home.path().string(), "sort"}).out, "name (0)\n");
  }
}

// With --home and --library given, every reported path is derived from them.
TEST(CliTest, PathsFollowHomeAndLibraryOptions) {
  TempDir home;
  ProcessResult result =
      cli({"--json", "--home", home.path().string(), "--library", (home / "Roll").string(),
           "paths"});
  ASSERT_EQ(result.status, 0) << result.err;
  auto paths = nlohmann::json::parse(result.out);
  EXPECT_EQ(paths["transferFolder"], (home / "Documents").string());
  EXPECT_EQ(paths["thumbnailsFolder"], (home / "Library/Caches/thumbnailsFolder").string());
  EXPECT_EQ(paths["settingsFile"],
            (home / "Library/Preferences/ferrypic.settings.json").string());
  EXPECT_EQ(paths["library"], (home / "Roll").string());
  // Merely running paths leaves the transfer folder created on disk.
  EXPECT_TRUE(std::filesystem::is_directory(home / "Documents"));
}

// Calls runProcess directly because the cli helper would blank the very variables this test sets.
// The environment's home and library must win over --home.
TEST(CliTest, HomeComesFromTheEnvironmentFirst) {
  TempDir envHome;
  TempDir flagHome;
  ProcessResult result = testing::runProcess(
      {FERRYPIC_CLI_PATH, "--json", "--home", flagHome.path().string(), "paths"},
      {"FERRYPIC_HOME=" + envHome.path().string(), "FERRYPIC_LIBRARY=" + (envHome / "L").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  auto paths = nlohmann::json::parse(result.out);
  EXPECT_EQ(paths["transferFolder"], (envHome / "Documents").string());
  EXPECT_EQ(paths["library"], (envHome / "L").string());
}

// Six files become four records. notes.txt is skipped, and IMG_1.JPG with IMG_1.MOV pair into one
// live record.
TEST(CliTest, ScanListsRecordsInTheStoredOrder) {
  TempDir home;
  for (const char* name : {"b.JPG", "A.png", "c.mp4", "IMG_1.JPG", "IMG_1.MOV", "notes.txt"}) {
    writeFile(home / "Documents" / name, "x");
  }
  const std::string h = home.path().string();
  // The name order is stored first, so scan must list by name.
  ASSERT_EQ(cli({"--home", h, "sort", "name"}).status, 0);
  ProcessResult scan = cli({"--home", h, "--json", "scan"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.err, "") << "no progress line when stderr is not a terminal";
  // ordered_json keeps the keys in output order, which the key check below depends on.
  auto records = nlohmann::ordered_json::parse(scan.out)["records"];
  ASSERT_EQ(records.size(), 4u);
  std::vector<std::string> names, kinds;
  for (const auto& r : records) {
    names.push_back(r["name"]);
    kinds.push_back(r["kind"]);
  }
  // The expected order A, b, c, IMG_1 is case-insensitive. A plain byte order would put A and
  // IMG_1 before b and c.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "IMG_1"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"photo", "photo", "video", "live"}));
  const auto& live = records[3];
  std::vector<std::string> keys;
  for (const auto& [key, value] : live.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "name", "path", "vidPath", "mediaId",
                                            "mediaExtension", "creationDate"}));
  EXPECT_EQ(live["path"], (home / "Documents/IMG_1.JPG").string());
  EXPECT_EQ(live["vidPath"], (home / "Documents/IMG_1.MOV").string());
  EXPECT_EQ(live["mediaExtension"], "live");
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(live["mediaId"].get<std::string>().size(), 36u);
  // The creation date ends in 'Z', as UTC timestamps in ISO 8601 form do.
  EXPECT_EQ(live["creationDate"].get<std::string>().back(), 'Z');
}

// A plain file stands where the transfer folder should be, so listing it fails.
TEST(CliTest, ScanOfAnUnreadableFolderFailsWithOneSentence) {
  TempDir home;
  writeFile(home / "Documents", "a file where the folder should be");
  ProcessResult scan = cli({"--home", home.path().string(), "scan"});
  EXPECT_EQ(scan.status, 1);
  EXPECT_EQ(scan.out, "");
  EXPECT_NE(scan.err.find("Not a directory"), std::string::npos) << scan.err;
  // Exactly one newline means the failure is reported as a single line.
  EXPECT_EQ(std::count(scan.err.begin(), scan.err.end(), '\n'), 1) << scan.err;
}

// Each file kind maps to one tag: a GIF to animated, a lone movie to video, and a still-plus-movie
// pair to live.
TEST(CliTest, TagsPrintsRecordTagsAndTheAvailableTags) {
  TempDir home;
  for (const char* name : {"anim.gif", "clip.mov", "IMG_2.JPG", "IMG_2.MOV"}) {
    writeFile(home / "Documents" / name, "x");
  }
  ProcessResult tags = cli({"--home", home.path().string(), "--json", "tags"});
  ASSERT_EQ(tags.status, 0) << tags.err;
  auto parsed = nlohmann::json::parse(tags.out);
  EXPECT_EQ(parsed["availableTags"], nlohmann::json({"video", "live", "animated"}));
  std::map<std::string, nlohmann::json> byName;
  for (const auto& r : parsed["records"]) byName[r["name"]] = r["mediaTags"];
  EXPECT_EQ(byName["anim"], nlohmann::json({"animated"}));
  EXPECT_EQ(byName["clip"], nlohmann::json({"video"}));
  EXPECT_EQ(byName["IMG_2"], nlohmann::json({"live"}));
}

TEST(CliTest, SaveAsksForPermissionThenSavesAndReportsEachRecord) {
  TempDir home;
  // Real media files are built here because saving has to read their headers. The HEIC and MOV
  // share one content identifier, and broken.jpg is not a JPEG.
  ASSERT_TRUE(testing::makeJpeg(home / "Documents/a.jpg").ok());
  testing::ImageFixture still;
  still.contentIdentifier = "5A3F7B7E-2B47-4E0C-9C1A-8D4F6A0B1C2D";
  testing::MovieFixture movie;
  movie.contentIdentifier = still.contentIdentifier;
  ASSERT_TRUE(testing::makeHeic(home / "Documents/IMG_1.HEIC", still).ok());
  ASSERT_TRUE(testing::makeMovie(home / "Documents/IMG_1.MOV", movie).ok());
  writeFile(home / "Documents/broken.jpg", "not a JPEG");
  const std::string h = home.path().string();
  const std::string library = (home / "Roll").string();

  // With no stored permission and no --yes, the save is refused. Under the test runner stdin is
  // not expected to be a terminal, so nothing is asked, and the files stay put.
  ProcessResult refused = cli({"--home", h, "--library", library, "save", "--all"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_TRUE(std::filesystem::exists(home / "Documents/a.jpg"));

  // An unknown name fails the whole command before anything is saved.
  ProcessResult unknown = cli({"--home", h, "--library", library, "save", "--yes", "nothing"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("No record named nothing"), std::string::npos);

  ProcessResult saved = cli({"--home", h, "--library", library, "--json", "save", "--yes", "--all"});
  // A single failed record makes the exit status 1, although the other records were saved.
  EXPECT_EQ(saved.status, 1) << "one record was refused";
  auto results = nlohmann::json::parse(saved.out)["results"];
  std::map<std::string, nlohmann::json> byName;
  for (const auto& r : results) byName[r["name"]] = r;
  EXPECT_EQ(byName["a"]["saved"], true);
  EXPECT_EQ(byName["IMG_1"]["saved"], true);
  EXPECT_EQ(byName["IMG_1"]["kind"], "live");
  EXPECT_EQ(byName["broken"]["saved"], false);
  EXPECT_TRUE(byName["broken"].contains("error"));
  EXPECT_TRUE(std::filesystem::exists(home / "Roll/IMG_1.HEIC"));
  EXPECT_TRUE(std::filesystem::exists(home / "Roll/IMG_1.MOV"));
  EXPECT_TRUE(std::filesystem::exists(home / "Documents/broken.jpg"));
  // Saving a live record removes both of its files from the transfer folder. A refused record's
  // file stays.
  EXPECT_FALSE(std::filesystem::exists(home / "Documents/IMG_1.MOV"));

  // Once allowed, later saves need no --yes.
  ASSERT_TRUE(testing::makeJpeg(home / "Documents/c.jpg").ok());
  // The earlier --yes stored the permission in the settings under this home, so this run needs no
  // flag.
  EXPECT_EQ(cli({"--home", h, "--library", library, "save", "c"}).status, 0);
}

TEST(CliTest, DeleteRemovesBothFilesOfALivePhoto) {
  TempDir home;
  for (const char* name : {"IMG_1.JPG", "IMG_1.MOV", "keep.png"}) {
    writeFile(home / "Documents" / name, "x");
  }
  ProcessResult deleted = cli({"--home", home.path().string(), "delete", "IMG_1"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "deleted\tIMG_1\n");
  EXPECT_FALSE(std::filesystem::exists(home / "Documents/IMG_1.JPG"));
  EXPECT_FALSE(std::filesystem::exists(home / "Documents/IMG_1.MOV"));
  EXPECT_TRUE(std::filesystem::exists(home / "Documents/keep.png"));
  // delete with neither --all nor a name is a usage error, which exits with status 2.
  EXPECT_EQ(cli({"--home", home.path().string(), "delete"}).status, 2);
}

// Help output exits 0 and argument errors exit 2. An empty inOut or inErr checks nothing, since
// find of an empty string always succeeds.
TEST(CliTest, ExitStatusAndHelp) {
  TempDir home;
  const std::string h = home.path().string();
  const struct {
    std::vector<std::string> args;
    int status;
    const char* inOut;  // text expected on stdout
    const char* inErr;  // text expected on stderr
  } kCases[] = {
      {{"--help"}, 0, "Commands:", ""},
      {{"sort", "--help"}, 0, "Usage: ferrypic-cli sort", ""},
      {{"--home", h, "paths", "-h"}, 0, "Usage: ferrypic-cli paths", ""},
      {{}, 2, "", "No command given."},
      {{"frobnicate"}, 2, "", "Unknown command frobnicate."},
      {{"--bogus", "sort"}, 2, "", "Unknown option --bogus."},
      {{"--home"}, 2, "", "--home needs a folder."},
      {{"--home", h, "sort", "alphabetical"}, 2, "", "must be name, date or an integer"},
      {{"--home", h, "sort", "name", "date"}, 2, "", "at most one argument"},
      {{"--home", h, "paths", "extra"}, 2, "", "takes no arguments"},
  };
  for (const auto& c : kCases) {
    std::string joined;
    // The joined arguments label each case in failure messages.
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ProcessResult result = cli(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.out.find(c.inOut), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace ferrypic
