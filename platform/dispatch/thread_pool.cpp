#include "platform/dispatch/thread_pool.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace ferrypic {
namespace {

constexpr std::size_t kQosCount = 5;
constexpr auto kStallInterval = std::chrono::milliseconds(50);
constexpr auto kSurplusIdleTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxThreads = 256;

thread_local ThreadPool::State* tlsPool = nullptr;

}  // namespace

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable workAvailable;
  std::condition_variable becameIdle;
  std::condition_variable stallWatch;
  std::array<std::deque<Task>, kQosCount> queues;
  std::size_t queued = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;     // threads waiting for work
  std::size_t blocked = 0;  // threads inside a ScopedBlockingCall
  std::size_t running = 0;  // tasks being run
  std::vector<clockid_t> workerClocks;  // CPU-time clocks of the live worker threads
  std::size_t target = std::max(2u, std::thread::hardware_concurrency());

  // REQUIRES: mutex held.
  bool shouldAddThread() const {
    return queued > 0 && idle == 0 && threads - blocked < target && threads < kMaxThreads;
  }

  // REQUIRES: mutex held.
  void addThread() {
    ++threads;
    std::thread([this] { workerLoop(); }).detach();
  }

  void workerLoop() {
    tlsPool = this;
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    std::unique_lock lock(mutex);
    workerClocks.push_back(clock);
    for (;;) {
      while (queued == 0) {
        ++idle;
        bool timedOut = false;
        if (threads > target) {
          timedOut = !workAvailable.wait_for(lock, kSurplusIdleTimeout, [&] { return queued > 0; });
        } else {
          workAvailable.wait(lock, [&] { return queued > 0; });
        }
        --idle;
        if (timedOut && threads > target) {
          --threads;
          std::erase(workerClocks, clock);
          return;
        }
      }
      Task task;
      for (auto& queue : queues) {
        if (!queue.empty()) {
          task = std::move(queue.front());
          queue.pop_front();
          break;
        }
      }
      --queued;
      ++running;
      lock.unlock();
      task();
      task = Task();  // captured state is released outside the lock and before idling
      lock.lock();
      --running;
      if (queued == 0 && running == 0) becameIdle.notify_all();
    }
  }

  // REQUIRES: mutex held.
  std::vector<std::int64_t> cpuTimes() const {
    std::vector<std::int64_t> times;
    for (clockid_t clock : workerClocks) {
      timespec ts{};
      clock_gettime(clock, &ts);
      times.push_back(std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec);
    }
    return times;
  }

  // Adds a thread when work is queued, no thread is idle, and fewer threads than the machine has
  // cores actually used the CPU over the last kStallInterval: the others are blocked without
  // having said so. Busy, computing threads are left alone, so CPU-bound work keeps the pool at
  // the machine's size. Sleeps without a deadline while no work waits.
  void stallWatchLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      stallWatch.wait(lock, [&] { return queued > 0 && idle == 0; });
      std::vector<clockid_t> clocks = workerClocks;
      std::vector<std::int64_t> before = cpuTimes();
      stallWatch.wait_for(lock, kStallInterval);
      if (queued == 0 || idle > 0 || clocks != workerClocks) continue;
      std::vector<std::int64_t> after = cpuTimes();
      const std::int64_t busyFloor =
          std::chrono::duration_cast<std::chrono::nanoseconds>(kStallInterval).count() / 10;
      std::size_t computing = 0;
      for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] - before[i] > busyFloor) ++computing;
      }
      if (computing < target && threads < kMaxThreads) addThread();
    }
  }
};

ThreadPool& ThreadPool::shared() {
  // Never destroyed: tasks may still be running while the process exits.
  static ThreadPool* pool = new ThreadPool();
  return *pool;
}

ThreadPool::ThreadPool() : state_(new State()) {
  std::thread([s = state_] { s->stallWatchLoop(); }).detach();
}

void ThreadPool::post(QualityOfService qos, Task task) {
  std::lock_guard lock(state_->mutex);
  state_->queues[static_cast<std::size_t>(qos)].push_back(std::move(task));
  ++state_->queued;
  if (state_->idle > 0) {
    state_->workAvailable.notify_one();
  } else if (state_->shouldAddThread()) {
    state_->addThread();
  } else {
    state_->stallWatch.notify_one();
  }
}

void ThreadPool::waitUntilIdle() {
  std::unique_lock lock(state_->mutex);
  state_->becameIdle.wait(lock, [&] { return state_->queued == 0 && state_->running == 0; });
}

std::size_t ThreadPool::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

ScopedBlockingCall::ScopedBlockingCall() : active_(tlsPool != nullptr) {
  if (!active_) return;
  std::lock_guard lock(tlsPool->mutex);
  ++tlsPool->blocked;
  if (tlsPool->shouldAddThread()) tlsPool->addThread();
}

ScopedBlockingCall::~ScopedBlockingCall() {
  if (!active_) return;
  std::lock_guard lock(tlsPool->mutex);
  --tlsPool->blocked;
}

}  // namespace ferrypic
