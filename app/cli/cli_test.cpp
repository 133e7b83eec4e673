// ferrypic-cli as a user runs it: a real process, a real home folder, real settings files.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

using testing::ProcessResult;
using testing::TempDir;
using testing::writeFile;

ProcessResult cli(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), FERRYPIC_CLI_PATH);
  env.push_back("FERRYPIC_HOME=");
  env.push_back("FERRYPIC_LIBRARY=");
  return testing::runProcess(args, env);
}

TEST(CliTest, SortOrderStoredByOneRunIsReadByTheNext) {
  TempDir home;
  ProcessResult shown = cli({"--home", home.path().string(), "sort"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "date (1)\n") << "date order when nothing is stored";

  ProcessResult stored = cli({"--home", home.path().string(), "sort", "name"});
  EXPECT_EQ(stored.status, 0) << stored.err;

  ProcessResult again = cli({"--home", home.path().string(), "sort"});
  EXPECT_EQ(again.out, "name (0)\n");

  ProcessResult json = cli({"sort", "--json", "--home", home.path().string(), "7"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed, nlohmann::json({{"sortMedias", 7}, {"order", "date"}}));
}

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
    writeFile(home / "Library/Preferences/ferrypic.settings.json", c.contents);
    ProcessResult shown = cli({"--home", home.path().string(), "sort"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "date (1)\n");
    EXPECT_NE(shown.err.find("damaged"), std::string::npos) << shown.err;

    ProcessResult stored = cli({"--home", home.path().string(), "sort", "name"});
    EXPECT_EQ(stored.status, 0);
    EXPECT_EQ(cli({"--home", home.path().string(), "sort"}).out, "name (0)\n");
  }
}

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
  EXPECT_TRUE(std::filesystem::is_directory(home / "Documents"));
}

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
