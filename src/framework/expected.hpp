// A value or the display text of what failed. Errors travel as text all the way to
// the page, so there is no error code: the text is the error.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

struct Failure {
    std::string text;
};

inline Failure fail(std::string text) {
    return Failure{std::move(text)};
}

// The "nothing" value of operations that succeed without a result.
struct Unit {};

template <class T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    Failure failure() const { return std::get<1>(v_); }

  private:
    std::variant<T, Failure> v_;
};

using Status = Expected<Unit>;
inline Status ok() {
    return Unit{};
}

}  // namespace corvane
