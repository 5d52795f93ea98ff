// Placeholder until the asset table lands.
#include "framework/asset_request.hpp"

namespace corvane::fw {

Expected<AssetResponse> answer_asset_request(std::string_view uri, const AssetLookup&) {
    return fail("asset not found: " + std::string(uri));
}

}  // namespace corvane::fw
