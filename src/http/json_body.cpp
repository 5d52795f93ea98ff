#include "http/json_body.hpp"

#include <cstring>
#include <utility>

namespace corvane::http {
namespace {

// nlohmann's what() reads "[json.exception.parse_error.101] parse error at line 1,
// column 3: syntax error ..."; keep only the description, the position is added by us.
std::string library_message(std::string_view m) {
    if (!m.empty() && m.front() == '[') {
        if (auto close = m.find("] "); close != std::string_view::npos)
            m.remove_prefix(close + 2);
    }
    if (m.rfind("parse error", 0) == 0) {
        if (auto colon = m.find(": "); colon != std::string_view::npos)
            m.remove_prefix(colon + 2);
    }
    return std::string(m);
}

// A closing bracket where a value was due, right after a comma.
bool after_comma(std::string_view body, std::size_t position) {
    if (position < 2 || position > body.size())
        return false;
    if (body[position - 1] != ']' && body[position - 1] != '}')
        return false;
    for (std::size_t i = position - 1; i-- > 0;) {
        char c = body[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        return c == ',';
    }
    return false;
}

// The body's one value without the white space between its tokens, in place: the
// body has been read as JSON, so outside strings there is nothing but tokens and white
// space, and inside one a backslash always takes the next byte with it. With
// `negative_zero`, the integer -0 (a minus, a zero and no fraction or exponent) loses its
// sign, as the parsed value has none.
std::size_t compact_json(char* text, std::size_t size, bool negative_zero) {
    std::size_t out = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (in_string) {
            text[out++] = c;
            if (c == '\\') {
                text[out++] = text[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                continue;
            case '"':
                in_string = true;
                break;
            case '-':
                if (negative_zero && i + 1 < size && text[i + 1] == '0' &&
                    (i + 2 == size ||
                     std::string_view(".eE").find(text[i + 2]) == std::string_view::npos)) {
                    continue;
                }
                break;
            default:
                break;
        }
        text[out++] = c;
    }
    return out;
}

// The checker, noting whether the integer -0 occurs: only then does the text need more
// than its white space dropped.
class PassThroughChecker : public JsonChecker {
  public:
    using JsonChecker::JsonChecker;
    bool number_integer(Json::number_integer_t v) {
        negative_zero = negative_zero || v == 0;
        return true;
    }
    bool negative_zero = false;
};

}  // namespace

std::string position_suffix(std::string_view body, std::size_t offset) {
    if (offset > body.size())
        offset = body.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

std::string parse_error_text(std::string_view body, std::size_t position,
                             const std::exception& ex) {
    std::string message = library_message(ex.what());
    if (message.find("; expected end of input") != std::string::npos) {
        message = "trailing characters";
    } else if (after_comma(body, position)) {
        message = "trailing comma";
    }
    return message + position_suffix(body, position);
}

std::string bom_refusal(std::string_view body) {
    // nlohmann skips a byte-order mark; it is not white space, so it is refused.
    if (body.substr(0, 3) != "\xEF\xBB\xBF")
        return {};
    return "syntax error while parsing value - invalid literal; last read: '\xEF'" +
           position_suffix(body, 1);
}

std::string nul_refusal(std::string_view body) {
    // nlohmann ends its input at a NUL byte; a complete value before one is followed by
    // more of the body.
    std::size_t nul = body.find('\0');
    if (nul == std::string_view::npos)
        return {};
    return "trailing characters" + position_suffix(body, nul + 1);
}

bool JsonChecker::enter() {
    if (++depth_ > kMaxJsonDepth) {
        error = "recursion limit exceeded" + position_suffix(body_, consumed);
        return false;
    }
    return true;
}

Expected<std::string> json_text_of_body(Body body) {
    // The parser keeps every character it reads between two strings, numbers or
    // literals (for its error texts), so white space around the value would cost as much
    // again as itself: the value is read without it. A value read so is one with it too;
    // a refusal is made again from the whole body, so that its text says where the whole
    // body fails.
    const std::string_view whole = body.view();
    std::size_t first = whole.find_first_not_of(" \t\n\r");
    std::string_view value;
    if (first != std::string_view::npos)
        value = whole.substr(first, whole.find_last_not_of(" \t\n\r") + 1 - first);
    PassThroughChecker checker(value);
    if (value.empty() || !read_json(value, checker, checker.consumed, checker.error)) {
        checker = PassThroughChecker(whole);
        if (!read_json(whole, checker, checker.consumed, checker.error))
            return fail(std::move(checker.error));
        first = 0;
        value = whole;
    }
    std::memmove(body.data(), body.data() + first, value.size());
    body.shrink_to(compact_json(body.data(), value.size(), checker.negative_zero));
    return std::move(body).take_text();
}

}  // namespace corvane::http
