/*
 * Decodes the generated table's Brotli-compressed files on demand. lookup() binary-searches the
 * path-sorted table for an exact match and passes that entry's bytes to decompress(). decompress()
 * feeds the decoder at most 4096 input bytes at a time and drains the output through a 4096-byte
 * chunk into a growing buffer. paths() lists the table's paths in table order.
 */
#include "main/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace corvane::assets {

namespace {
constexpr std::size_t kStep = 4096;
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
    // The unique_ptr destroys the decoder on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain;
    std::array<std::uint8_t, kStep> chunk;
    std::size_t offset = 0;
    for (;;) {
        // For 10000 stored bytes the steps are 4096, 4096 and then 1808.
        const std::size_t step = std::min(kStep, stored.size() - offset);
        std::size_t available_in = step;
        const std::uint8_t* next_in = stored.data() + offset;
        BrotliDecoderResult result;
        // The decoder is drained while it reports its output chunk full, so one input step may
        // yield many chunks.
        do {
            std::size_t available_out = chunk.size();
            std::uint8_t* next_out = chunk.data();
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                   &available_out, &next_out, nullptr);
            plain.insert(plain.end(), chunk.data(), next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // offset advances only by what the decoder consumed, and any unconsumed input is offered
        // again on the next pass.
        offset += step - available_in;

        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Anything after the end of the stream means the stored bytes are not ours.
            if (offset != stored.size()) {
                return std::nullopt;
            }
            return plain;
        }
        // When the decoder needs more input and none is left, the stream was cut short.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset == stored.size()) {
            return std::nullopt;  // corrupt, or cut short
        }
    }
}

std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) {
    const auto files = detail::stored_files();
    // The comparison is string_view ordering, byte for byte, which matches the table's sort order.
    const auto it = std::lower_bound(
        files.begin(), files.end(), path,
        [](const detail::StoredFile& f, std::string_view p) { return f.path < p; });
    if (it == files.end() || it->path != path) {
        return std::nullopt;
    }
    return decompress({it->data, it->stored_size});
}

std::vector<std::string_view> paths() {
    std::vector<std::string_view> out;
    for (const auto& f : detail::stored_files()) {
        out.push_back(f.path);
    }
    return out;
}

}  // namespace corvane::assets
