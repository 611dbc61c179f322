#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "platform/runtime/Error.h"

namespace platform {

namespace detail {
// Ends the process: a result's value was asked for although it holds an error.
[[noreturn]] void valueOfFailedResult(const Error& error);
// Ends the process: a result's error was asked for although it holds a value.
[[noreturn]] void errorOfSuccessfulResult();
}  // namespace detail

// What an operation that gives back a value returns: the value, or the error that kept
// it from being made. (OptionalError is the form for operations without a value.)
// Reading the value of a failed result, or the error of a successful one, is a
// programming fault and ends the process.
template <typename T>
class Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "a Result cannot hold an Error as value");

 public:
  Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : content_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return content_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() {
    check();
    return std::get<0>(content_);
  }
  const T& value() const {
    check();
    return std::get<0>(content_);
  }
  // Moves the value out; the result keeps a moved-from value.
  T&& take() {
    check();
    return std::move(std::get<0>(content_));
  }
  const Error& error() const {
    if (ok()) detail::errorOfSuccessfulResult();
    return std::get<1>(content_);
  }

 private:
  void check() const {
    if (!ok()) detail::valueOfFailedResult(std::get<1>(content_));
  }

  std::variant<T, Error> content_;
};

}  // namespace platform
