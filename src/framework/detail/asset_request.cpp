#include "framework/detail/asset_request.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "url/url.hpp"

namespace corvane::fw {

namespace {

struct MimeByExtension {
    std::string_view extension;
    std::string_view mime_type;
};

constexpr std::array kMimeTypes{
    MimeByExtension{"html", "text/html"},      MimeByExtension{"js", "text/javascript"},
    MimeByExtension{"mjs", "text/javascript"}, MimeByExtension{"css", "text/css"},
    MimeByExtension{"png", "image/png"},       MimeByExtension{"ico", "image/vnd.microsoft.icon"},
    MimeByExtension{"svg", "image/svg+xml"},   MimeByExtension{"json", "application/json"},
    MimeByExtension{"woff2", "font/woff2"},
};

std::string mime_type_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string_view extension = path.substr(dot + 1);
        for (const auto& m : kMimeTypes) {
            if (m.extension == extension) {
                return std::string(m.mime_type);
            }
        }
    }
    return "application/octet-stream";
}

// Leaves a "%" that does not start two hex digits as it is. None when the text cannot be
// decoded or holds a NUL byte (raw or decoded), which no stored path does: such a key
// must not reach a lookup that might stop at the NUL.
std::optional<std::string> decoded_path(std::string_view text) {
    std::optional<std::string> out;
    if (text.find('%') == std::string_view::npos) {
        out = std::string(text);
    } else {
        out = percent_decode(text);
    }
    if (!out || out->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return out;
}

// The path of `uri` below the app's origin, before the query and the fragment; empty for
// an address at another origin, "corvane://localhost.example/" or
// "corvane://localhost:8080/" included.
std::string_view path_below_origin(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (!uri.starts_with(kAppOrigin)) {
        return {};
    }
    uri.remove_prefix(kAppOrigin.size());
    if (!uri.empty() && uri.front() != '/') {
        return {};
    }
    return uri;
}

}  // namespace

Expected<AssetResponse> answer_asset_request(std::string_view uri, const AssetLookup& lookup) {
    std::string_view raw = path_below_origin(uri);
    if (raw.ends_with('/')) {
        raw.remove_suffix(1);
    }
    const std::optional<std::string> decoded = decoded_path(raw);
    if (!decoded) {
        return fail("asset not found: " + std::string(raw));
    }

    std::string path = decoded->empty() ? std::string("index.html") : decoded->substr(1);

    auto found = [&](std::string key) -> std::optional<AssetResponse> {
        if (auto body = lookup(key)) {
            return AssetResponse{std::move(*body), mime_type_of(key)};
        }
        return std::nullopt;
    };

    if (auto hit = found("/" + path)) {
        return std::move(*hit);
    }
    const std::string line = "Asset `" + path + "` not found; fallback to " + path + ".html\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    for (std::string key :
         {"/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
        if (auto hit = found(std::move(key))) {
            return std::move(*hit);
        }
    }
    return fail("asset not found: " + path);
}

}  // namespace corvane::fw
