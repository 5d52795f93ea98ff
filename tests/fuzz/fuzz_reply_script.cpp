// A reply's JSON text through the core's delivery: the value handed to the page must be
// the same JSON value as the text, as ASCII text, and text that is not JSON must never
// reach the page. The node harness (tests/hardening) evaluates the corpus for the
// JavaScript side.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/detail/page_bridge.hpp"
#include "framework/fake_platform.hpp"
#include "fuzz/check.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto platform = std::make_shared<test::FakePlatform>();
    auto rt = std::make_shared<fw::PageBridge>(platform, "k", nullptr);
    rt->respond("main", {true, text}, 7, 8);
    FUZZ_CHECK(platform->calls.size() == 1 && platform->scripts.size() == 1);
    const std::string& script = platform->scripts[0].second;
    FUZZ_CHECK(script.find("\xE2\x80\xA8") == std::string::npos);
    FUZZ_CHECK(script.find("\xE2\x80\xA9") == std::string::npos);
    FUZZ_CHECK(script.find('\0') == std::string::npos);

    // nlohmann's reader ends its input at a NUL byte, so accept() alone would let
    // anything after one through.
    const bool is_json = text.find('\0') == std::string::npos && Json::accept(text);
    const auto& call = platform->calls[0];
    FUZZ_CHECK(call.args.size() == 2);
    for (const auto& arg : call.args) {
        for (char c : arg.text)
            FUZZ_CHECK(c > 0 && static_cast<unsigned char>(c) < 0x80);
    }
    FUZZ_CHECK(Json::parse(call.args[0].text) == Json::parse(is_json ? "[[0,7,0]]" : "[[0,8,0]]"));
    const std::string& value = call.args[1].text;
    if (is_json) {
        FUZZ_CHECK(Json::accept(value));
        FUZZ_CHECK(Json::parse(value) == Json::parse(text));
    } else {
        FUZZ_CHECK(value == "\"internal error: the reply was not JSON\"");
    }
    return 0;
}
