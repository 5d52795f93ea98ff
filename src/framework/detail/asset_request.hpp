// Answers a request of the page to the app's own origin from the asset table: the
// query and fragment are ignored, one trailing "/" dropped, the rest percent-decoded;
// an exact path first, then path + ".html" (after a line on standard error), then
// path + "/index.html", then "index.html".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/detail/app_origin.hpp"
#include "framework/expected.hpp"

namespace corvane::fw {

struct AssetResponse {
    std::vector<std::uint8_t> body;
    std::string mime_type;  // from the resolved path's extension
};

// `uri` is the full request address. Fails with an asset-not-found text.
Expected<AssetResponse> answer_asset_request(std::string_view uri, const AssetLookup& lookup);

}  // namespace corvane::fw
