// A reply's JSON text through the core's reply script: the value inside the r(...) call
// must be the same JSON value as the text, carried as source a page can evaluate (no
// raw U+2028/U+2029), and text that is not JSON must never become code. The node
// harness (tests/hardening) evaluates the corpus for the JavaScript side.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core.hpp"
#include "framework/fake_platform.hpp"
#include "fuzz/check.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto platform = std::make_shared<fw::testing::FakePlatform>();
    auto rt = std::make_shared<fw::Runtime>(platform, "k", nullptr);
    rt->respond("main", {true, text}, 7, 8);
    FUZZ_CHECK(platform->scripts.size() == 1);
    const std::string& script = platform->scripts[0].second;

    // nlohmann's reader ends its input at a NUL byte, so accept() alone would let
    // anything after one into the script.
    const bool is_json = text.find('\0') == std::string::npos && Json::accept(text);
    const std::string call = is_json ? "r(7," : "r(8,";
    const std::string end = ");})();";
    std::size_t at = script.find(call);
    FUZZ_CHECK(at != std::string::npos);
    FUZZ_CHECK(script.ends_with(end));
    std::string value = script.substr(at + call.size(), script.size() - end.size() - at - call.size());
    FUZZ_CHECK(value.find("\xE2\x80\xA8") == std::string::npos);
    FUZZ_CHECK(value.find("\xE2\x80\xA9") == std::string::npos);
    FUZZ_CHECK(value.find('\0') == std::string::npos);
    if (is_json) {
        std::string embedded = value;
        // A value too tricky for an object literal may come wrapped as JSON.parse("...").
        if (embedded.starts_with("JSON.parse(") && embedded.ends_with(")")) {
            embedded = Json::parse(embedded.substr(11, embedded.size() - 12)).get<std::string>();
        }
        FUZZ_CHECK(embedded.find('\0') == std::string::npos && Json::accept(embedded));
        FUZZ_CHECK(Json::parse(embedded) == Json::parse(text));
    } else {
        FUZZ_CHECK(value == "\"internal error: the reply was not JSON\"");
    }
    return 0;
}
