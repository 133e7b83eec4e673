// FolderEvents over inotify: one watch on the folder, read by a thread blocked in poll() on the
// inotify descriptor and an eventfd that wakes it for stopping.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/files/folder_events.h"

namespace ferrypic {

namespace {
// The folder's list of entries changed. IN_ONLYDIR refuses anything but a folder.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
}  // namespace

struct FolderEvents::State {
  int inotifyFd = -1;
  int stopFd = -1;
  std::function<void()> handler;
  std::thread thread;

  ~State() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  void run() {
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // An overflowed event queue lost events: report one, since something surely changed.
        if (event->mask & (kEntryEvents | IN_Q_OVERFLOW)) handler();
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

FolderEvents::FolderEvents(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<FolderEvents>> FolderEvents::watch(const std::filesystem::path& folder,
                                                          std::function<void()> handler) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (state->inotifyFd < 0) return systemError("Could not start watching " + folder.string());
  if (::inotify_add_watch(state->inotifyFd, folder.c_str(), kEntryEvents | IN_ONLYDIR) < 0) {
    return systemError("Could not watch " + folder.string());
  }
  state->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stopFd < 0) return systemError("Could not start watching " + folder.string());
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FolderEvents>(new FolderEvents(std::move(state)));
}

FolderEvents::~FolderEvents() {
  std::uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of a counter overflow, which one write cannot cause.
  [[maybe_unused]] ssize_t written = ::write(state_->stopFd, &one, sizeof one);
  state_->thread.join();
}

}  // namespace ferrypic
