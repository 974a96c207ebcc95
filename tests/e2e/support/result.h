// A value or the reason there is none: how every fallible call of the harness reports failure.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace e2e {

struct Error {
  std::string message;
};

template <class T = std::monostate>
class [[nodiscard]] Result {
 public:
  // Success without a value, for Result<>.
  Result() requires std::is_same_v<T, std::monostate>
  = default;
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return state_.index() == 0; }

  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // The failure's message; empty on success so it can be streamed into an assertion unguarded.
  const std::string& error() const {
    static const std::string none;
    return state_.index() == 1 ? std::get<1>(state_).message : none;
  }

 private:
  std::variant<T, Error> state_;
};

}  // namespace e2e
