// Kills a saving process (SIGKILL) at many points and checks after each kill that nothing was
// lost: every file is in the source folder or in the library, byte for byte, and the index
// describes the folder exactly.

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/photos/photo_library.h"
#include "platform/photos/testing/media_fixtures.h"
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace ferrypic {
namespace {

namespace fs = std::filesystem;
using testing::readAll;

// Starts the helper with its stdout on a pipe; returns its pid and the pipe's read end.
std::pair<pid_t, int> startSaver(const fs::path& library, const fs::path& source,
                                 const fs::path& settings, bool journal) {
  std::vector<std::string> args = {FERRYPIC_SAVE_HELPER_PATH, library.string(), source.string(),
                                   settings.string()};
  if (journal) args.push_back("--journal");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {-1, -1};
  }
  return {pid, out[0]};
}

// Blocks until the helper has printed `count` lines that start with `prefix` (or closed its
// output).
void awaitLines(int fd, const std::string& prefix, int count = 1) {
  std::string seen;
  char c;
  while (count > 0 && ::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      seen += c;
      continue;
    }
    if (seen.rfind(prefix, 0) == 0) --count;
    seen.clear();
  }
}

struct Fixture {
  std::map<std::string, std::string> originals;  // name in the source folder -> bytes
};

// Images of many sizes, movies and Live Photos, each file unique.
Fixture makeSources(const fs::path& source) {
  Fixture fixture;
  for (int i = 0; i < 40; ++i) {
    std::string stem = "IMG_" + std::to_string(1000 + i);
    std::size_t size = static_cast<std::size_t>(1 + (i * 7919) % 40) * 25000;
    switch (i % 3) {
      case 0:
        testing::makeImage(source / (stem + ".jpg"), stem, size);
        break;
      case 1:
        testing::makeMovie(source / (stem + ".mov"), stem, size);
        break;
      default:
        testing::makeImage(source / (stem + ".jpg"), stem + "still", size);
        testing::makeMovie(source / (stem + ".mov"), stem + "movie", size / 2);
        break;
    }
  }
  // Two sources with one name: the second lands as " (1)".
  testing::makeImage(source / "IMG_1000 copy.jpg", "copy");
  for (const auto& entry : fs::directory_iterator(source)) {
    fixture.originals[entry.path().filename().string()] = readAll(entry.path());
  }
  return fixture;
}

// Reopens the library (which clears what the kill left) and checks the promise.
void checkNothingLost(const fs::path& folder, const fs::path& source, const Fixture& fixture) {
  auto library = PhotoLibrary::open(folder);
  ASSERT_TRUE(library.ok()) << library.error().localizedDescription;
  auto items = (*library)->items();
  ASSERT_TRUE(items.ok());

  std::set<std::string> indexed;
  std::set<std::string> inLibrary;  // contents
  for (const LibraryItem& item : *items) {
    if (item.kind == AssetKind::livePhoto) {
      ASSERT_EQ(item.files.size(), 2u);
      EXPECT_EQ(fs::path(item.files[0]).stem(), fs::path(item.files[1]).stem());
    }
    for (const std::string& name : item.files) {
      indexed.insert(name);
      inLibrary.insert(readAll(folder / name));
    }
  }
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) present.insert(entry.path().filename().string());
  }
  EXPECT_EQ(indexed, present) << "the index describes the folder";
  EXPECT_TRUE(fs::is_empty(folder / ".ferrypic" / "staging"));

  std::set<std::string> known;
  for (const auto& [name, bytes] : fixture.originals) {
    known.insert(bytes);
    bool inSource = fs::exists(source / name) && readAll(source / name) == bytes;
    EXPECT_TRUE(inSource || inLibrary.count(bytes)) << name << " is in neither place";
    if (fs::exists(source / name)) {
      EXPECT_EQ(readAll(source / name), bytes) << name;
    }
  }
  for (const std::string& bytes : inLibrary) {
    EXPECT_TRUE(known.count(bytes)) << "a library file holds bytes of no source (torn copy)";
  }
}

TEST(PhotoLibraryCrashTest, KilledSaverNeverLosesAFile) {
  testing::TempDir work;
  const fs::path settings = work / "settings.json";
  ASSERT_TRUE(PhotoLibraryAuthorization(std::make_shared<UserDefaults>(settings))
                  .setAuthorizationStatus(AuthorizationStatus::authorized));
  const fs::path shm = fs::path("/dev/shm") / ("ferrypic-crash-" + std::to_string(::getpid()));
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removeShm{shm};
  const struct {
    const char* description;
    fs::path source;
    bool journal;
  } kCases[] = {
      {"same file system: hard links", work / "transfer", false},
      {"across file systems: copies", shm / "transfer", false},
      {"journal rows instead of marks", work / "transfer", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    if (!fs::is_directory(c.source.parent_path().parent_path())) continue;
    const fs::path folder = work / (std::string("Library ") + c.description);
    fs::create_directories(c.source);
    const Fixture fixture = makeSources(c.source);

    int killed = 0;
    bool finished = false;
    for (int round = 0; round < 80 && !finished; ++round) {
      auto [pid, out] = startSaver(folder, c.source, settings, c.journal);
      ASSERT_GT(pid, 0);
      // These waits only decide where the kill lands, and follow the saver's own reports so
      // that each round ends after a few items however fast the machine is. Every fifth round
      // kills while the library opens and clears the previous round's leftovers (at the latest
      // when it reports being open); the others let zero to two items through and then kill
      // somewhere in the next change (staging, marks, renames, commit, source removal).
      if (round % 5 == 0) {
        pollfd ready{out, POLLIN, 0};
        ::poll(&ready, 1, (round * 37) % 300);
      } else {
        awaitLines(out, "opened");
        awaitLines(out, "saved ", round % 3);
        std::this_thread::sleep_for(std::chrono::microseconds((round * 7919) % 5000));
      }
      ::kill(pid, SIGKILL);
      ::close(out);
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (WIFSIGNALED(status)) {
        ++killed;
      } else {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        finished = fs::is_empty(c.source);
      }
      checkNothingLost(folder, c.source, fixture);
      if (HasFatalFailure() || HasFailure()) return;
    }
    EXPECT_GE(killed, 5) << "too few kills landed inside a save";
    // Let it finish: every file ends in the library.
    auto [pid, out] = startSaver(folder, c.source, settings, c.journal);
    ASSERT_GT(pid, 0);
    awaitLines(out, "the end of its output");
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_empty(c.source));
    checkNothingLost(folder, c.source, fixture);
    std::cout << c.description << ": " << killed << " kills\n";
  }
}

}  // namespace
}  // namespace ferrypic
