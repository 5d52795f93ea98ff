// The one rule for a JSON reply body, shared by every reader of one (the checker here and
// the catalogue's record readers): exactly one value with nothing but JSON white space
// around it, arrays and objects nested at most 127 levels. A byte-order mark is not
// white space, and a NUL byte is not the end of the body. Every refusal reads
// "<what> at line L column C".
//
// Every reader here goes through the body once, from its events, and builds no tree:
// its time is linear in the body, and what it holds is its own result.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "framework/expected.hpp"
#include "framework/json.hpp"
#include "http/body.hpp"

namespace corvane::http {

inline constexpr int kMaxJsonDepth = 127;

// " at line L column C" for a byte offset into the body (columns from 0, as the
// record readers have always counted them).
std::string position_suffix(std::string_view body, std::size_t offset);

// The JSON library's refusal, as a SAX handler's parse_error() receives it, in the
// form above.
std::string parse_error_text(std::string_view body, std::size_t position, const std::exception& ex);

// The body's bytes with a count of characters the parser has taken, which is where a
// handler's own refusal is reported (the library reports its own position).
class CountingIter {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIter(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    CountingIter& operator++() {
        ++p_;
        ++*consumed_;
        return *this;
    }
    CountingIter operator++(int) {
        CountingIter old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIter& o) const { return p_ == o.p_; }

  private:
    const char* p_;
    std::size_t* consumed_;
};

// The refusals of the rule that the library does not make itself; empty when none.
std::string bom_refusal(std::string_view body);
std::string nul_refusal(std::string_view body);

// Runs a SAX handler over the whole body under the rule. On false, `error` holds the
// rule's refusal, or is left for the handler to have filled.
template <class Sax>
bool read_json(std::string_view body, Sax& sax, std::size_t& consumed, std::string& error) {
    if (error = bom_refusal(body); !error.empty())
        return false;
    CountingIter first(body.data(), &consumed);
    CountingIter last(body.data() + body.size(), &consumed);
    if (!Json::sax_parse(first, last, &sax))
        return false;
    error = nul_refusal(body);
    return error.empty();
}

// A SAX handler that takes every value and keeps none: the rule's nesting limit and its
// error texts. A reader that looks at a few values derives from it and hides the events
// it wants (calling these for the nesting), since the parser calls them by name.
class JsonChecker {
  public:
    explicit JsonChecker(std::string_view body) : body_(body) {}

    std::size_t consumed = 0;
    std::string error;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool key(std::string&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_object() {
        --depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
        error = parse_error_text(body_, position, ex);
        return false;
    }

  protected:
    // Arrays and objects open around the next event.
    int depth() const { return depth_; }

  private:
    bool enter();

    std::string_view body_;
    int depth_ = 0;
};

// The body as the text of its one JSON value, for a reader that hands the value on
// without looking into it. The text is the body's own, so every string, number and key
// (a repeated one too) reads back as the body has it, except that the white space
// between tokens is dropped and an integer written -0 becomes 0, as a parsed value would
// hold it. The error text is the rule's or the library's message with its position.
Expected<std::string> json_text_of_body(Body body);

}  // namespace corvane::http
