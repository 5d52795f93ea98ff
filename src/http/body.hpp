// A reply body held whole, as the text it will be handed on as: a reader that passes the
// body on (a JSON value for the page) moves the text out instead of copying it. A body
// of declared length is reserved once at that length, so holding it costs its own size.
// One of unknown length grows by doubling, and each step holds the bytes so far twice
// for a moment; below a ceiling (the body limit) the steps are halves of the ceiling, so
// that the last one ends at it and no step holds more than the ceiling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::http {

class Body {
  public:
    std::string_view view() const { return text_; }
    std::size_t size() const { return text_.size(); }
    char* data() { return text_.data(); }
    // Both return false when the memory cannot be had; the body is then unchanged.
    bool reserve(std::size_t capacity);
    bool append(std::string_view bytes, std::size_t ceiling = 0);
    // Keeps the first `size` bytes; what a much shorter body no longer needs is given back.
    void shrink_to(std::size_t size);
    std::string take_text() && { return std::move(text_); }

  private:
    std::string text_;
};

}  // namespace corvane::http
