// The catalogue's record readers on arbitrary bodies. A body that reads must also read
// back from what we write for it, to the same records.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/records.hpp"
#include "fuzz/check.hpp"
#include "http/json_body.hpp"
#include "support/mod_list.hpp"

using namespace corvane;

namespace {

bool same_float(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool same_mod(const cmd::ModInfo& a, const cmd::ModInfo& b) {
    return a.id == b.id && a.title == b.title && a.description == b.description &&
           a.author == b.author && a.category.id == b.category.id &&
           a.category.name == b.category.name && a.category.color == b.category.color &&
           a.category.icon == b.category.icon && a.category.mod_count == b.category.mod_count &&
           a.downloads == b.downloads && a.version == b.version && a.file_size == b.file_size &&
           a.created_at == b.created_at &&
           // A rating that is not finite is written as null, which is no rating.
           (same_float(a.rating, b.rating) || !std::isfinite(a.rating));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);

    // A body reads only when it is one value and white space, nothing after it.
    const bool has_nul = body.find('\0') != std::string_view::npos;

    // A value passed on as the body's text reads back as the value the body holds, and
    // as nothing when the body holds none.
    http::Body whole;
    FUZZ_CHECK(whole.append(body));
    if (auto text = http::json_text_of_body(std::move(whole))) {
        FUZZ_CHECK(!has_nul);
        Json passed = Json::parse(*text, nullptr, false);
        FUZZ_CHECK(!passed.is_discarded());
        FUZZ_CHECK(passed == Json::parse(body, nullptr, false));
        FUZZ_CHECK(text->size() <= body.size());
    } else {
        FUZZ_CHECK(!text.error().empty());
    }

    if (auto site = cmd::site_info_from_body(body)) {
        FUZZ_CHECK(!has_nul);
        std::string text = to_json_text(cmd::site_info_to_value(*site));
        auto again = cmd::site_info_from_body(text);
        FUZZ_CHECK(again);
        FUZZ_CHECK(again->site_name == site->site_name);
        FUZZ_CHECK(again->site_description == site->site_description);
        FUZZ_CHECK(again->site_url == site->site_url);
        FUZZ_CHECK(again->version == site->version);
    } else {
        FUZZ_CHECK(!site.error().empty());
    }

    if (auto list = cmd::mod_list_from_body(body)) {
        FUZZ_CHECK(!has_nul);
        std::string text = to_json_text(test::mod_list_to_value(*list));
        auto again = cmd::mod_list_from_body(text);
        FUZZ_CHECK(again);
        FUZZ_CHECK(again->size() == list->size());
        for (std::size_t i = 0; i < list->size(); ++i)
            FUZZ_CHECK(same_mod((*list)[i], (*again)[i]));
    } else {
        FUZZ_CHECK(!list.error().empty());
    }
    return 0;
}
