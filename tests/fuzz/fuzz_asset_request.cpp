// Request addresses of the page against a small table: whatever the address, only
// keys of the table's form are looked up and only the table's bytes come back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "framework/detail/asset_request.hpp"
#include "fuzz/check.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // std::less<> lets find() take the string_view path directly, without building a std::string
    // for each lookup.
    static const std::map<std::string, std::string, std::less<>> table{
        {"/index.html", "<!doctype html>"},
        {"/assets/app.js", "console.log(1)"},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
        {"/icon.png", "PNG"},
    };
    // The fuzz bytes are the request address exactly as given, NUL bytes included.
    std::string_view uri(reinterpret_cast<const char*>(data), size);
    int lookups = 0;
    fw::AssetLookup lookup =
        [&](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
        ++lookups;
        FUZZ_CHECK(path.starts_with('/'));
        FUZZ_CHECK(path.find('\0') == std::string_view::npos);
        auto it = table.find(path);
        if (it == table.end())
            return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    };
    auto answer = fw::answer_asset_request(uri, lookup);
    // Bounds how many paths answer_asset_request may try for one address: a fifth lookup stops the
    // fuzzer.
    FUZZ_CHECK(lookups <= 4);
    if (answer) {
        std::string body(answer->body.begin(), answer->body.end());
        bool from_table = false;
        // Compares bodies, not paths: the answer passes if its bytes equal any one entry's bytes.
        for (const auto& [path, bytes] : table)
            from_table |= bytes == body;
        FUZZ_CHECK(from_table);
        FUZZ_CHECK(!answer->mime_type.empty());
    } else {
        // A miss must carry this error prefix, whatever the address was.
        FUZZ_CHECK(answer.error().starts_with("asset not found: "));
    }
    return 0;
}
