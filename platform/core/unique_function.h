#pragma once

// A move-only, type-erased `void()` callable: the unit of work posted to queues. Unlike
// std::function it accepts lambdas that capture move-only state (unique_ptr, promises).

#include <memory>
#include <type_traits>
#include <utility>

namespace ferrypic {

class Task {
 public:
  Task() = default;
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                        std::is_invocable_v<std::decay_t<F>&>>>
  Task(F&& f)  // NOLINT: implicit, so that lambdas can be passed directly
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  explicit operator bool() const { return impl_ != nullptr; }
  // REQUIRES: *this holds a callable.
  void operator()() { impl_->call(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <typename F>
  struct Model final : Concept {
    explicit Model(F&& f) : fn(std::move(f)) {}
    explicit Model(const F& f) : fn(f) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

}  // namespace ferrypic
