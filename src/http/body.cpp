/*
 * Holds a reply body in one string, growing it so that running out of memory yields false instead
 * of throwing, and shrinking it afterwards.
 */
#include "http/body.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace corvane::http {

bool Body::reserve(std::size_t capacity) {
    try {
        text_.reserve(capacity);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

bool Body::append(std::string_view bytes, std::size_t ceiling) {
    const std::size_t need = text_.size() + bytes.size();
    if (need > text_.capacity()) {
        // The new capacity is at least the need, double the old capacity and 64 KiB. With a
        // ceiling of 10 MiB and 64 KiB wanted, halving goes 10 MiB, 5 MiB and so on down to 80 KiB
        // and stops there, because 40 KiB is below 64 KiB.
        std::size_t grown = std::max({need, text_.capacity() * 2, std::size_t{64} << 10});
        // With no ceiling (0) or one already passed, the plain doubled size is used.
        if (ceiling >= need) {
            std::size_t step = ceiling;
            while (step / 2 >= grown)
                step /= 2;
            grown = step;
        }
        if (!reserve(grown))
            return false;
    }
    try {
        text_.append(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void Body::shrink_to(std::size_t size) {
    if (size >= text_.size())
        return;
    // Only when it pays: the copy costs the new size while the old bytes are still held.
    const bool give_back = size < text_.size() / 2;
    // resize keeps the capacity, so only shrink_to_fit gives the memory back.
    text_.resize(size);
    if (give_back) {
        try {
            text_.shrink_to_fit();
        } catch (const std::bad_alloc&) {
        }
    }
}

}  // namespace corvane::http
