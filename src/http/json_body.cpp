#include "http/json_body.hpp"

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

// The library's own tree builder, with the nesting limit and our error texts.
class ValueReader : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    ValueReader(std::string_view body, Json& root)
        : json_sax_dom_parser(root, false), body_(body) {}

    std::size_t consumed = 0;
    std::string error;

    bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
    bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
        error = parse_error_text(body_, position, ex);
        return false;
    }

  private:
    bool enter() {
        if (++depth_ > kMaxJsonDepth) {
            error = "recursion limit exceeded" + position_suffix(body_, consumed);
            return false;
        }
        return true;
    }

    std::string_view body_;
    int depth_ = 0;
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

Expected<Json> parse_json_body(std::string_view body) {
    Json root;
    ValueReader reader(body, root);
    if (!read_json(body, reader, reader.consumed, reader.error))
        return fail(std::move(reader.error));
    return root;
}

}  // namespace corvane::http
