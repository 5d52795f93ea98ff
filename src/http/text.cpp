/*
 * Turns reply bytes into UTF-8 text. charset_of finds the charset label in a content-type value,
 * iconv_name maps Latin-1 and ASCII labels to WINDOWS-1252, and decode_text converts through iconv
 * with a Converter opened for that name. If iconv will not open that name, decode_text opens a
 * UTF-8-to-UTF-8 converter instead. Converter calls iconv_close only when iconv_open succeeded.
 */
#include "http/text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "utf8/utf8.hpp"

namespace corvane::http {

bool iequals(std::string_view a, std::string_view b) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The four-iterator std::equal returns false when the lengths differ, so "Charset" and
    // "charsets" never match. Only A to Z are folded; bytes above 0x7F must be equal as they are.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// iconv names for the labels that differ; others go to iconv as they are.
std::string iconv_name(std::string_view label) {
    static constexpr std::array<std::string_view, 6> kWindows1252 = {
        "iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii"};
    for (std::string_view alias : kWindows1252) {
        if (iequals(label, alias))
            return "WINDOWS-1252";
    }
    return std::string(label);
}

class Converter {
  public:
    explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t at = 0;
    while ((at = content_type.find(';', at)) != std::string_view::npos) {
        ++at;
        // For the last parameter, find returns npos, and substr then takes the rest of the value.
        // For example, "text/html; charset=ISO-8859-1" gives "charset=ISO-8859-1".
        std::string_view param = trim(content_type.substr(at, content_type.find(';', at) - at));
        auto eq = param.find('=');
        if (eq == std::string_view::npos || !iequals(trim(param.substr(0, eq)), "charset"))
            continue;
        std::string_view v = trim(param.substr(eq + 1));
        // Quotes are stripped only when both ends have one; a lone '"' stays as it is. An empty
        // value moves the search on to the next parameter.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (!v.empty())
            return std::string(v);
    }
    return std::nullopt;
}

std::string decode_text(std::string_view bytes, const std::string& charset) {
    Converter named(iconv_name(charset));
    std::optional<Converter> fallback;
    iconv_t cd = named.get();
    if (!named.ok()) {
        fallback.emplace("UTF-8");
        if (!fallback->ok())
            // Not even that converter opens: the same text without iconv, one U+FFFD
            // per ill-formed byte as the iconv road below gives.
            return utf8::replace_invalid(bytes, utf8::Replacement::per_byte);
        cd = fallback->get();
    }
    std::string out;
    // Twice the input plus 16 bytes is the first guess; each E2BIG doubles the buffer and retries
    // from where iconv stopped.
    out.resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t used = 0;
    while (in_left > 0) {
        char* dst = out.data() + used;
        std::size_t dst_left = out.size() - used;
        std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
        used = out.size() - dst_left;
        // Anything other than (size_t)-1 means every input byte was converted.
        if (r != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // An invalid or cut-off sequence: one replacement for its first byte.
        const std::string_view fffd = utf8::kReplacementCharacter;
        // Makes room for the three bytes of U+FFFD.
        if (out.size() - used < fffd.size())
            out.resize(out.size() * 2);
        std::memcpy(out.data() + used, fffd.data(), fffd.size());
        used += fffd.size();
        ++in;
        --in_left;
        // Resets the converter's shift state after the skipped byte.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

}  // namespace corvane::http
