#include "http/body.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace corvane::http {

Body::Body(Body&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Body& Body::operator=(Body&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Body::~Body() {
    std::free(data_);
}

bool Body::reserve(std::size_t capacity) {
    if (capacity <= capacity_)
        return true;
    void* grown = std::realloc(data_, capacity);
    if (!grown)
        return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
}

bool Body::append(std::string_view bytes) {
    if (bytes.empty())
        return true;
    if (size_ + bytes.size() > capacity_ &&
        !reserve(std::max({size_ + bytes.size(), capacity_ * 2, std::size_t{64 * 1024}}))) {
        return false;
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

}  // namespace corvane::http
