/*
 * The main queue is a locked deque drained by its caller; the first thread to drain it, or to call
 * isMainThread, is recorded as the main thread. Global queues forward each task to the shared pool
 * at their quality of service, while serial queues keep their own deque with at most one drain
 * task on the pool. asyncAfter hands work to the current scheduler, which posts it back through
 * async.
 */
#include "platform/dispatch/queue.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ferrypic {

// shared_from_this requires the queue to be owned by a shared_ptr; the scheduler holds that
// reference until the task is posted.
void DispatchQueue::asyncAfter(Duration delay, Task task) {
  Scheduler& scheduler = currentScheduler();
  scheduler.schedule(scheduler.now() + delay, shared_from_this(), std::move(task));
}

// ---------------------------------------------------------------------------------------------
// Main queue

namespace {
std::atomic<std::thread::id> gMainThread{};

void claimMainThread() {
  std::thread::id none{};
  // Succeeds only while no thread is recorded, so the first caller wins and later calls change
  // nothing.
  gMainThread.compare_exchange_strong(none, std::this_thread::get_id());
}
}  // namespace

struct MainQueue::State {
  mutable std::mutex mutex;
  std::condition_variable posted;
  std::deque<Task> tasks;
  std::function<void()> wakeHook;
};

MainQueue::MainQueue() : state_(std::make_shared<State>()) {}

void MainQueue::async(Task task) {
  std::function<void()> hook;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    // The hook is copied under the lock but called after it, so a hook that posts or calls
    // setWakeHook does not deadlock.
    hook = state_->wakeHook;
  }
  state_->posted.notify_all();
  if (hook) hook();
}

const std::string& MainQueue::label() const {
  static const std::string kLabel = "main";
  return kLabel;
}

std::size_t MainQueue::runUntilIdle() {
  claimMainThread();
  std::size_t ran = 0;
  // The lock is dropped while a task runs, so a task may post to this queue; what it posts joins
  // the tail and runs in this same call.
  for (;;) {
    Task task;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->tasks.empty()) return ran;
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    task();
    ++ran;
  }
}

bool MainQueue::runUntil(const std::function<bool()>& done, Duration timeout) {
  claimMainThread();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // done() is tested each time the queue has been drained empty; on timeout it is tested once
    // more, outside the lock, so a last-moment result still counts.
    runUntilIdle();
    if (done()) return true;
    std::unique_lock lock(state_->mutex);
    if (!state_->posted.wait_until(lock, deadline, [&] { return !state_->tasks.empty(); })) {
      lock.unlock();
      return done();
    }
  }
}

std::size_t MainQueue::runFor(Duration duration) {
  claimMainThread();
  const auto deadline = Clock::now() + duration;
  std::size_t ran = 0;
  for (;;) {
    ran += runUntilIdle();
    std::unique_lock lock(state_->mutex);
    if (!state_->posted.wait_until(lock, deadline, [&] { return !state_->tasks.empty(); })) {
      return ran;
    }
  }
}

void MainQueue::setWakeHook(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->wakeHook = std::move(hook);
}

// dropped is destroyed after the lock is released, so the discarded tasks' captures are destroyed
// outside the mutex.
void MainQueue::discardAll() {
  std::deque<Task> dropped;
  std::lock_guard lock(state_->mutex);
  dropped.swap(state_->tasks);
}

std::size_t MainQueue::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

std::shared_ptr<MainQueue> mainQueue() {
  // Never deleted, so the queue is not destroyed at program exit.
  static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return *queue;
}

bool isMainThread() {
  claimMainThread();
  return gMainThread.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------------
// Global and serial queues

namespace {

class GlobalQueue final : public DispatchQueue {
 public:
  GlobalQueue(QualityOfService qos, std::string label) : qos_(qos), label_(std::move(label)) {}
  void async(Task task) override { ThreadPool::shared().post(qos_, std::move(task)); }
  const std::string& label() const override { return label_; }

 private:
  QualityOfService qos_;
  std::string label_;
};

class SerialQueue final : public DispatchQueue {
 public:
  SerialQueue(std::string label, QualityOfService qos) : label_(std::move(label)), qos_(qos) {}

  void async(Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      // A drain is already posted or running and will reach this task; only the call that sets
      // draining_ posts a new one.
      if (draining_) return;
      draining_ = true;
    }
    auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
    ThreadPool::shared().post(qos_, [self] { self->drain(); });
  }

  const std::string& label() const override { return label_; }

 private:
  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        // draining_ is cleared under the same lock as the empty check, so an async that follows
        // sees false and posts a fresh drain.
        if (tasks_.empty()) {
          draining_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::string label_;
  QualityOfService qos_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool draining_ = false;
};

}  // namespace

std::shared_ptr<DispatchQueue> globalQueue(QualityOfService qos) {
  static auto* queues = new std::array<std::shared_ptr<DispatchQueue>, 5>{
      std::make_shared<GlobalQueue>(QualityOfService::userInteractive,
                                    "global.user-interactive"),
      std::make_shared<GlobalQueue>(QualityOfService::userInitiated,
                                    "global.user-initiated"),
      std::make_shared<GlobalQueue>(QualityOfService::defaultQos, "global.default"),
      std::make_shared<GlobalQueue>(QualityOfService::utility, "global.utility"),
      std::make_shared<GlobalQueue>(QualityOfService::background,
                                    "global.background"),
  };
  // Entry i must be the queue for the QualityOfService whose value is i.
  return (*queues)[static_cast<std::size_t>(qos)];
}

std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label, QualityOfService qos) {
  return std::make_shared<SerialQueue>(std::move(label), qos);
}

}  // namespace ferrypic
