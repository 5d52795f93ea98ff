// Page messages through the bridge's checks into the argument decoders. The run's key
// is "k"; an input "@<address>\n<message>" makes the page show <address> first.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "framework/args.hpp"
#include "framework/detail/navigation.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/fake_platform.hpp"
#include "fuzz/check.hpp"

using namespace corvane;

namespace {

// For each key of a decoded message, checks that every argument decoder accepts only what the raw
// JSON value there supports.
void decode_every_key(const fw::InvokeMessage& msg) {
    FUZZ_CHECK(msg.args.is_object());
    // The bridge's own fields must be gone before the arguments reach a command.
    FUZZ_CHECK(!msg.args.contains("__invokeKey") && !msg.args.contains("cmd") &&
               !msg.args.contains("callback") && !msg.args.contains("error"));
    // These fixed keys are tried even when absent, so each decoder's missing-key path runs too.
    std::vector<std::string> keys{"page", "limit", "category", "query", "modId", "enabled"};
    for (const auto& [key, value] : msg.args.items())
        keys.push_back(key);
    for (const std::string& key : keys) {
        const Json* v = msg.args.contains(key) ? &msg.args.at(key) : nullptr;
        if (auto n = fw::arg_u32(msg, key)) {
            FUZZ_CHECK(v && v->is_number_integer() && v->get<std::uint64_t>() == *n);
        } else {
            // Any failed u32 decode, missing key included, must give an error in this fixed form.
            FUZZ_CHECK(n.error().starts_with("invalid args `"));
        }
        if (auto b = fw::arg_bool(msg, key))
            FUZZ_CHECK(v && v->is_boolean());
        if (auto t = fw::arg_text(msg, key))
            FUZZ_CHECK(v && v->is_string() && *v == *t);
        if (auto o = fw::arg_optional_text(msg, key)) {
            // An optional text holding a value needs a string; holding none, the key must be
            // missing or null.
            FUZZ_CHECK(o->has_value() ? (v && v->is_string()) : (!v || v->is_null()));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto platform = std::make_shared<test::FakePlatform>();
    if (text.starts_with('@')) {
        std::size_t nl = text.find('\n');
        // With no newline, everything after '@' is the address and the message below becomes
        // empty.
        platform->url = std::string(text.substr(1, nl == std::string_view::npos ? nl : nl - 1));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    int invoked = 0;
    auto rt = std::make_shared<fw::PageBridge>(platform, "k", [&](fw::Invocation inv) {
        ++invoked;
        // An invocation may only reach the handler while the page's URL is on the app origin.
        FUZZ_CHECK(fw::is_app_origin(platform->url));
        decode_every_key(inv.message);
        inv.resolver.resolve(to_json_text(Json(inv.message.cmd)));
    });
    rt->on_message("main", text);
    rt->on_message("main", text);  // the same message twice is two invocations, or none
    platform->run_posted();
    // Both deliveries of the same text must decide alike.
    FUZZ_CHECK(invoked == 0 || invoked == 2);
    // At most a console line or a reply batch per message, never more.
    FUZZ_CHECK(platform->scripts.size() <= 2);
    return 0;
}
