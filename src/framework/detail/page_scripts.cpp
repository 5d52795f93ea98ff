#include "framework/detail/page_scripts.hpp"

#include <algorithm>
#include <cstdint>

namespace corvane::fw {
namespace {

// In an object literal a "__proto__" key (however its letters are escaped) sets the
// object's prototype instead of adding the key; JSON.parse adds the key.
bool has_proto_key(std::string_view json) {
    if (json.find("__proto__") == std::string_view::npos &&
        json.find("\\u") == std::string_view::npos)
        return false;
    bool found = false;
    Json ignored = Json::parse(
        json,
        [&](int, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key && parsed == "__proto__")
                found = true;
            return !found;
        },
        false);
    (void)ignored;
    return found;
}

}  // namespace

// nlohmann's reader takes a NUL byte for the end of the input: without the first test,
// "1\0<anything>" would pass and the rest would land in the script.
bool is_one_json_value(std::string_view text) {
    return text.find('\0') == std::string_view::npos && Json::accept(text);
}

std::string to_ascii_json(std::string text) {
    auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    auto first = std::find_if(text.begin(), text.end(), high);
    if (first == text.end())
        return text;
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape = [](std::string& out, std::uint32_t unit) {
        out.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(kHex[(unit >> shift) & 0xF]);
    };
    // Sized exactly first: a text of non-ASCII letters grows to three times its bytes,
    // and growing by doubling would hold the old and the new text at once, again and again.
    std::size_t size = text.size();
    for (auto it = first; it != text.end(); ++it) {
        const auto c = static_cast<unsigned char>(*it);
        size += c >= 0xF0 ? 8 : c >= 0xE0 ? 3 : c >= 0xC0 ? 4 : 0;  // 4, 3, 2 bytes to 12, 6, 6
    }
    std::string out;
    out.reserve(size);
    out.append(text.begin(), first);
    for (std::size_t i = static_cast<std::size_t>(first - text.begin()); i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        std::uint32_t cp = lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            escape(out, 0xD800 + (cp >> 10));
            escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            escape(out, cp);
        }
    }
    return out;
}

std::string json_to_script(std::string_view json) {
    if (has_proto_key(json))
        return "JSON.parse(" + json_to_script(to_json_text(Json(std::string(json)))) + ")";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9; in JSON they can only sit inside a
        // string, where the escape means the same character.
        if (json[i] == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
            (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out.append(json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            i += 2;
        } else {
            out.push_back(json[i]);
        }
    }
    return out;
}

std::string function_call_script(const std::string& body,
                                 const std::vector<Platform::TextArgument>& args) {
    std::string script = "(function(";
    for (std::size_t k = 0; k < args.size(); ++k)
        script.append(k ? "," : "").append(args[k].name);
    script.append("){").append(body).append("})(");
    for (std::size_t k = 0; k < args.size(); ++k)
        script.append(k ? "," : "").append(json_to_script(to_json_text(Json(args[k].text))));
    script.append(");");
    return script;
}

void Platform::call_function(const std::string& label, const std::string& body,
                             std::vector<TextArgument> args, std::function<void()> done) {
    evaluate_script(label, function_call_script(body, args));
    done();
}

std::string page_entry_script(std::string_view invoke_key, const Json& settings) {
    // The tail that closes a serialised message with the key: ,"__invokeKey":"…"}
    std::string keyed = ",\"__invokeKey\":" + to_json_text(Json(std::string(invoke_key))) + "}";
    // The handler, JSON.stringify and String.prototype.slice are taken now, before any
    // page script runs, so that the page cannot intercept the key by replacing them. The
    // key never goes into an object: a setter or a toJSON on Object.prototype would see
    // it there. The page's message is serialised first and the key spliced into the
    // text, last, so that it wins over any `__invokeKey` the message itself holds. A
    // message that does not serialise to an object goes as it is, without the key.
    std::string script =
        "(function(){\"use strict\";"
        "var keyed=" +
        json_to_script(to_json_text(Json(keyed))) +
        ";"
        "var settings=Object.freeze(" +
        json_to_script(to_json_text(settings)) +
        ");"
        "var handler=window.webkit.messageHandlers.corvane;"
        "var send=handler.postMessage.bind(handler);"
        "var stringify=JSON.stringify;"
        "var slice=Function.prototype.call.bind(String.prototype.slice);"
        "var postMessage=function(message){var t=stringify(message);"
        "if(typeof t!==\"string\"||t[0]!==\"{\"){send(t===undefined?\"null\":t);return;}"
        "send(t===\"{}\"?\"{\"+slice(keyed,1):slice(t,0,-1)+keyed);};"
        "Object.defineProperty(window,\"__CORVANE__\",{value:Object.freeze("
        "{postMessage:postMessage,settings:settings}),enumerable:false,writable:false,"
        "configurable:false});"
        "})();";
    return script;
}

}  // namespace corvane::fw
