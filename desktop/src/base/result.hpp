// The outcome of an operation that can fail: its value, or why it failed. Shaped like
// std::expected (C++23) so that the change to it, once the compilers have it, is mechanical.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace taluvex {

// Why an operation failed, in words for a log or a test; returned as is to fail a Result.
struct Error {
  std::string reason;

  friend bool operator==(const Error&, const Error&) = default;
};

// Reading the value of a failed result (or the error of a successful one) is a programming
// error; the exception names the reason so that a failing test says what happened.
class BadResultAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <typename T>
class [[nodiscard]] Result;

// What makes a success of a Result<T>: anything a T is made from, except an Error or a Result.
template <typename U, typename T>
concept ValueOf = std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                  !std::is_same_v<std::remove_cvref_t<U>, Result<T>>;

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a Result holds a value or an Error");

 public:
  using value_type = T;

  // A success from its value; a failure from an Error. Implicit, so that a function returns
  // either as is.
  template <ValueOf<T> U = T>
  Result(U&& value)  // NOLINT(bugprone-forwarding-reference-overload): ValueOf excludes Results
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    check_value();
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    check_value();
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    check_value();
    return std::move(*std::get_if<0>(&state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? *std::get_if<0>(&state_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <typename U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(*std::get_if<0>(&state_)) : static_cast<T>(std::forward<U>(fallback));
  }

  const Error& error() const& {
    if (has_value()) throw BadResultAccess("the result holds a value, not an error");
    return *std::get_if<1>(&state_);
  }
  Error&& error() && {
    if (has_value()) throw BadResultAccess("the result holds a value, not an error");
    return std::move(*std::get_if<1>(&state_));
  }

 private:
  void check_value() const {
    if (!has_value()) throw BadResultAccess("the operation failed: " + std::get_if<1>(&state_)->reason);
  }

  std::variant<T, Error> state_;
};

// An operation that gives nothing back: it succeeded, or here is why not.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;  // success
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }

  void value() const {
    if (failed_) throw BadResultAccess("the operation failed: " + error_.reason);
  }

  const Error& error() const& {
    if (!failed_) throw BadResultAccess("the result holds a value, not an error");
    return error_;
  }
  Error&& error() && {
    if (!failed_) throw BadResultAccess("the result holds a value, not an error");
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace taluvex
