// A reply body held whole, in one allocation that grows in place where the allocator
// can (glibc remaps large blocks instead of copying them), so that holding a body costs
// about its own size and no more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::http {

class Body {
  public:
    Body() = default;
    Body(Body&& other) noexcept;
    Body& operator=(Body&& other) noexcept;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body();

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    // Both return false when the memory cannot be had; the body is then unchanged.
    bool reserve(std::size_t capacity);
    bool append(std::string_view bytes);

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace corvane::http
