/*
 * Scans the text in runs: plain printable ASCII is copied in one piece, quote, backslash and ASCII
 * control bytes become escapes, and each byte of 0x80 or above starts a UTF-8 sequence that is
 * either copied whole or replaced by one U+FFFD.
 */
#include "main/json_text.hpp"

#include <cstdint>

#include "utf8/utf8.hpp"

namespace corvane {
namespace {

// Printable ASCII other than quote and backslash; DEL (0x7F) counts as plain and goes out
// unescaped.
bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of plain ASCII, the common case, go out in one piece.
        std::size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run])))
            ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size())
            break;

        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out.append("\\\"");
                    break;
                case '\\':
                    out.append("\\\\");
                    break;
                case '\b':
                    out.append("\\b");
                    break;
                case '\f':
                    out.append("\\f");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                default:
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
            }
            ++i;
            continue;
        }
        // A positive n is the length of a well-formed sequence, copied as it is; otherwise the -n
        // bytes it covers are replaced by one U+FFFD.
        const int n = utf8::sequence_at(text.substr(i));
        if (n > 0) {
            out.append(text.data() + i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(utf8::kReplacementCharacter);
            i += static_cast<std::size_t>(-n);
        }
    }
    out.push_back('"');
}

}  // namespace corvane
