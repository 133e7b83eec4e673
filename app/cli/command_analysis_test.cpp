// ferrypic-cli watch and thumbnails as a user runs them: real processes, real folders, real media.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::writeFile;

// Its ASSERT stops only this helper, not the calling test. The test then goes on, with the failure
// already recorded.
void run(const std::vector<std::string>& argv) {
  auto result = testing::runProcess(argv);
  ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.err;
}

// ferrypic-cli running in the background, its output read as it comes.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the original pipe ends from surviving execv. dup2 onto descriptors 1 and 2
    // does not copy that flag, so stdout and stderr stay open in the program.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      ::unsetenv("FERRYPIC_HOME");
      std::vector<char*> argv = {const_cast<char*>(FERRYPIC_CLI_PATH)};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // Reads until `text` has appeared on stdout (or stderr when `onErr`), or a real-time bound.
  bool waitFor(const std::string& text, bool onErr = false) {
    // The deadline is real time. Without it, a program that never prints the text would hang the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string& seen = onErr ? err : out;
    while (seen.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
      // On a timeout or interrupted poll, the loop goes round again so the deadline is rechecked.
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      for (int i = 0; i < 2; ++i) {
        // POLLHUP is read as well so that end of file is noticed.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
        if (n > 0) (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
        // End of file on either pipe ends the wait. The result is whatever has been seen so far.
        if (n == 0) return seen.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Sends `signal` and returns the exit status (128 + signal when it killed the process).
  int stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // For example, a process killed by SIGTERM (15) gives 143. A program that catches the signal
    // and exits 0 gives 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out, err;

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
};

// The file is written only after "Watching" appears on stderr, so the change comes after watching
// has begun. Exit status 0 means the program handled each signal instead of being killed by it.
TEST(CliWatchTest, SaysChangingThenSettledAndStopsCleanlyOnSignal) {
  const struct {
    const char* description;
    int signal;
  } kCases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    TempDir home;
    Running watch({"--home", home.path().string(), "watch"});
    ASSERT_TRUE(watch.waitFor("Watching", true)) << watch.err;
    writeFile(home / "Documents" / "a.jpg", "abc");
    ASSERT_TRUE(watch.waitFor("settled\n")) << watch.out << watch.err;
    EXPECT_EQ(watch.out, "changing\nsettled\n");
    EXPECT_EQ(watch.stop(c.signal), 0);
  }
}

// The fixtures are built with external tools, so the test is skipped where those tools are
// missing.
TEST(CliThumbnailsTest, JsonRecordsCarryStatusPathAndDuration) {
  if (!testing::haveProgram("ffmpeg") || !testing::haveProgram("exiftool")) {
    GTEST_SKIP() << "ffmpeg and exiftool make the fixtures";
  }
  TempDir home;
  const fs::path folder = home / "Documents";
  fs::create_directories(folder);
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=600x400", "-frames:v",
       "1", (folder / "upright.jpg").string()});
  // EXIF Orientation 6 makes the 600x400 picture display as 400x600, portrait.
  run({"exiftool", "-q", "-overwrite_original", "-Orientation#=6",
       (folder / "upright.jpg").string()});
  // A 3-second, 30 fps clip is expected to report its duration as " 0:03", with a leading space.
  run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:r=30:d=3",
       "-c:v", "libx264", "-pix_fmt", "yuv420p", (folder / "clip.mp4").string()});
  writeFile(folder / "broken.jpg", "not a picture");

  auto result = testing::runProcess(
      {FERRYPIC_CLI_PATH, "--json", "--home", home.path().string(), "thumbnails"},
      {"FERRYPIC_HOME="});
  ASSERT_EQ(result.status, 0) << result.err;
  auto json = nlohmann::json::parse(result.out);
  std::map<std::string, nlohmann::json> byName;
  for (const auto& record : json["records"]) byName[record["name"]] = record;
  ASSERT_EQ(byName.size(), 3u) << result.out;

  EXPECT_EQ(byName["upright"]["thumbnailStatus"], "ready");
  EXPECT_FALSE(byName["upright"].contains("duration"));
  EXPECT_EQ(byName["clip"]["thumbnailStatus"], "ready");
  EXPECT_EQ(byName["clip"]["duration"], " 0:03");
  // A file that cannot be decoded stays "requested" and has a null thumbnail path.
  EXPECT_EQ(byName["broken"]["thumbnailStatus"], "requested");
  EXPECT_TRUE(byName["broken"]["thumbnailPath"].is_null());
  for (const char* name : {"upright", "clip"}) {
    const fs::path path = byName[name]["thumbnailPath"].get<std::string>();
    EXPECT_EQ(path.parent_path(), home / "Library/Caches/thumbnailsFolder");
    // Each thumbnail is named by its record's mediaId, in the thumbnails folder.
    EXPECT_EQ(path.filename(), byName[name]["mediaId"].get<std::string>());
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  auto dims = testing::runProcess({"vipsheader", byName["upright"]["thumbnailPath"]});
  // 213x320 is the portrait 400x600 scaled so its long side is 320: 400 × 320 / 600 ≈ 213.
  EXPECT_NE(dims.out.find("213x320"), std::string::npos) << "portrait: " << dims.out;
}

}  // namespace
}  // namespace ferrypic
