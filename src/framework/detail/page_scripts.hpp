// The text the bridge hands to WebKit: JSON made fit for a script and for WebKit's
// strings, the script that calls a function with text arguments, and the page's
// document-start script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/detail/platform.hpp"
#include "framework/json.hpp"

namespace corvane::fw {

// Turns JSON text into script source text for the same value: JSON is JavaScript
// except that older engines reject U+2028 and U+2029 in string literals.
std::string json_to_script(std::string_view json_text);

// A script that calls a function of `body` with the argument texts as string literals:
// what Platform::call_function does unless a backend has a better way.
std::string function_call_script(const std::string& body,
                                 const std::vector<Platform::TextArgument>& args);

// The document-start script of the page: defines the frozen `window.__CORVANE__` with
// `postMessage` (which adds the invoke key, held only in a closure) and `settings`, a
// frozen copy of the object `settings`.
std::string page_entry_script(std::string_view invoke_key, const Json& settings);

// Whether `text` is exactly one JSON value: what the page's JSON.parse will take.
bool is_one_json_value(std::string_view text);

// Valid JSON text with every character beyond ASCII written as a \u escape (a pair of
// them beyond U+FFFF). Such characters can only stand inside JSON strings, where the
// escape means the same. WebKit keeps ASCII text in one byte per character; a single
// other character makes it convert the whole text to UTF-16, which costs more than the
// rest of the delivery. `text` must be valid UTF-8; ASCII text is returned unchanged.
std::string to_ascii_json(std::string text);

}  // namespace corvane::fw
