#pragma once

// Errors are values. An Error carries the text that the system prints on its console line and,
// where one exists, the errno that caused it.

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace ferrypic {

struct Error {
  std::string localizedDescription;
  int code = 0;  // errno, or 0 when the failure did not come from the system
};

// Builds an Error from errno (or `err`): "<what>: <strerror text>."
Error systemError(const std::string& what, int err = errno);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}         // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}     // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok()
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

struct Ok {};

// A result that carries no value on success.
using Status = Result<Ok>;

}  // namespace ferrypic
