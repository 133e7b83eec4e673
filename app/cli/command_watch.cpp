// ferrypic-cli watch: watch the transfer folder and say when it changes and when it settles.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <thread>

#include "analysis/sync_controller.h"
#include "analysis/watcher.h"
#include "app/cli/cli.h"
#include "library/directories.h"
#include "platform/dispatch/notification_center.h"
#include "platform/dispatch/queue.h"

namespace ferrypic::cli {
namespace {

const char kUsage[] =
    "Usage: ferrypic-cli watch\n"
    "\n"
    "Watches the transfer folder until interrupted (SIGINT or SIGTERM). Prints \"changing\" when\n"
    "entries start to arrive, leave or move (when the sync screen would show), and \"settled\"\n"
    "once names and sizes have stayed the same for about two seconds (when the folder would be\n"
    "scanned again). With --json each of these is one line holding a JSON object,\n"
    "{\"event\": \"changing\"} or {\"event\": \"settled\"}.\n";

// Written by the signal handler; read by the thread that turns a signal into main-queue work.
int gSignalFd = -1;

extern "C" void onStopSignal(int) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(gSignalFd, &one, sizeof one);
}

// Turns SIGINT and SIGTERM into a flag raised on the main queue, without polling: a thread
// sleeps in read() until the handler writes.
class StopSignals {
 public:
  bool install() {
    gSignalFd = ::eventfd(0, EFD_CLOEXEC);
    if (gSignalFd < 0) return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
    reader_ = std::thread([this] {
      std::uint64_t count = 0;
      while (::read(gSignalFd, &count, sizeof count) < 0 && errno == EINTR) {
      }
      mainQueue()->async([stopped = stopped_] { *stopped = true; });
    });
    return true;
  }

  bool stopped() const { return *stopped_; }

  ~StopSignals() {
    if (gSignalFd < 0) return;
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    if (reader_.joinable()) {
      onStopSignal(0);  // wakes the reader if no signal came
      reader_.join();
    }
    ::close(gSignalFd);
    gSignalFd = -1;
  }

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  std::thread reader_;
  // Main thread only; shared with work the reader posts, which may run after this object.
  std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);
};

int runWatch(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.usageError("watch takes no arguments.", kUsage);
  auto say = [&context](const char* event) {
    if (context.json) {
      context.out << nlohmann::json{{"event", event}}.dump() << "\n" << std::flush;
    } else {
      context.out << event << "\n" << std::flush;
    }
  };

  // The sync screen's part: its controller raises syncInterrupted and closes on "closeSync".
  std::unique_ptr<SyncController> syncScreen;
  setSyncScreenPresenter([&] {
    say("changing");
    syncScreen = std::make_unique<SyncController>([&](std::function<void()> completion) {
      completion();
      mainQueue()->async([&] { syncScreen.reset(); });
    });
    syncScreen->viewDidLoad();
  });

  StopSignals signals;
  if (!signals.install()) return context.fail("Could not listen for SIGINT and SIGTERM.");
  const auto folder = Directories().transferFolderURL();
  // The main screen's folderChanged: close the sync screen, then scan (here: say so).
  auto watcher = Watcher::watch(folder, [&] {
    NotificationCenter::defaultCenter().post("closeSync");
    say("settled");
  });
  if (!watcher) {
    setSyncScreenPresenter({});
    return context.fail("The transfer folder " + folder.string() + " cannot be watched.");
  }
  if (!context.json) context.err << "Watching " << folder.string() << "\n" << std::flush;
  while (!mainQueue()->runUntil([&] { return signals.stopped(); }, std::chrono::hours(24))) {
  }
  watcher.reset();
  mainQueue()->runUntilIdle();
  setSyncScreenPresenter({});
  return kExitSuccess;
}

const bool kRegistered = registerCommand(
    {"watch", "print when the transfer folder changes and when it settles", kUsage, runWatch});

}  // namespace
}  // namespace ferrypic::cli
