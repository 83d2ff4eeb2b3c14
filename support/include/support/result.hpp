// Operations that can fail return a value or one error sentence; there are no error codes.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace support {

// Lets a function return a plain T or an Error, which the implicit constructors turn into a
// Result. Callers check ok() before they read value() or error(). Result<void> has no value to
// hold, so it keeps a flag beside the sentence.
struct Error {
  std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access when the result holds an error.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  // The index tells success (0) from failure (1), as both alternatives are strings when T is
  // std::string.
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty after success, where the general template's error() throws.
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace support
