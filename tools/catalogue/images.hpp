#pragma once

#include <cstddef>
#include <vector>

namespace corvane::catalogue {

struct Image {
    const char* stem;  // file name without ".png"
    const unsigned char* data;
    std::size_t size;
};

const std::vector<Image>& images();

}  // namespace corvane::catalogue
