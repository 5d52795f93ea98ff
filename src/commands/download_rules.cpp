#include "commands/download_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "http/json_body.hpp"
#include "url/url.hpp"

namespace corvane::cmd {

namespace {

// Follows the top-level object's keys; a value anywhere deeper is only checked.
class InfoReader : public http::JsonChecker {
  public:
    using JsonChecker::JsonChecker;

    DownloadInfo info;

    bool key(std::string& k) {
        if (depth() == 1)
            slot_ = k == "download_url"     ? Slot::url
                    : k == "content_length" ? Slot::length
                                            : Slot::none;
        return true;
    }
    bool string(std::string& s) {
        if (settles())
            take(&s, std::nullopt);
        return true;
    }
    // The parser stores 12.5 and 1e3 as floats and -5 as a signed integer; only an
    // unsigned (or a non-negative signed) integer is a size. The one non-negative signed
    // integer is -0.
    bool number_unsigned(Json::number_unsigned_t n) {
        if (settles())
            take(nullptr, n);
        return true;
    }
    bool number_integer(Json::number_integer_t n) {
        if (settles())
            take(nullptr, n >= 0 ? std::optional<std::uint64_t>(0) : std::nullopt);
        return true;
    }
    bool null() { return other(); }
    bool boolean(bool) { return other(); }
    bool number_float(Json::number_float_t, const std::string&) { return other(); }
    bool start_object(std::size_t n) { return other() && JsonChecker::start_object(n); }
    bool start_array(std::size_t n) { return other() && JsonChecker::start_array(n); }

  private:
    enum class Slot { none, url, length };

    // Whether this value is the one of a key followed at the top level.
    bool settles() const { return depth() == 1 && slot_ != Slot::none; }
    bool other() {
        if (settles())
            take(nullptr, std::nullopt);
        return true;
    }
    // A key's value replaces what an earlier value of the same key gave.
    void take(const std::string* text, std::optional<std::uint64_t> size) {
        if (slot_ == Slot::url)
            info.download_url = text ? *text : std::string(kDefaultDownloadPath);
        else
            info.content_length = size.value_or(0);
        slot_ = Slot::none;
    }

    Slot slot_ = Slot::none;
};

}  // namespace

Expected<DownloadInfo> download_info_from_body(std::string_view body) {
    InfoReader reader(body);
    if (!http::read_json(body, reader, reader.consumed, reader.error))
        return fail(std::move(reader.error));
    return std::move(reader.info);
}

namespace {

// Where a quoted name ends when further parameters follow it: the first quote that only
// blanks separate from the next ";". Without one the name runs on (quotes inside stay).
std::size_t closing_quote(std::string_view quoted) {
    for (std::size_t q = quoted.find('"'); q != std::string_view::npos;
         q = quoted.find('"', q + 1)) {
        std::size_t next = quoted.find_first_not_of(" \t", q + 1);
        if (next != std::string_view::npos && quoted[next] == ';')
            return q;
    }
    return std::string_view::npos;
}

}  // namespace

std::string file_name_from(std::optional<std::string_view> content_disposition) {
    static constexpr std::string_view kKey = "filename=";
    if (!content_disposition)
        return std::string(kDefaultFileName);
    std::string_view value = *content_disposition;
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 32 || b > 126))
            return std::string(kDefaultFileName);
    }
    std::size_t at = value.find(kKey);
    if (at == std::string_view::npos)
        return std::string(kDefaultFileName);
    std::string_view candidate = value.substr(at + kKey.size());
    candidate = candidate.substr(0, candidate.find(kKey));
    const bool quoted = !candidate.empty() && candidate.front() == '"';
    while (!candidate.empty() && candidate.front() == '"')
        candidate.remove_prefix(1);
    if (quoted)
        candidate = candidate.substr(0, closing_quote(candidate));
    while (!candidate.empty() && candidate.back() == '"')
        candidate.remove_suffix(1);
    if (std::size_t sep = candidate.find_last_of("/\\:"); sep != std::string_view::npos) {
        candidate.remove_prefix(sep + 1);
    }
    if (candidate.empty() || candidate == "." || candidate == "..") {
        return std::string(kDefaultFileName);
    }
    return std::string(candidate);
}

std::uint32_t download_percent(std::uint64_t downloaded, std::uint64_t expected_total) {
    if (expected_total == 0) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(downloaded / kEstimateStep, 99));
    }
    // Division first, as a double: 29 of 100 is 0.29 * 100.0, just below 29.
    double percent = static_cast<double>(downloaded) / static_cast<double>(expected_total) * 100.0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    percent = std::clamp(percent, 0.0, kMax);
    return static_cast<std::uint32_t>(percent);
}

bool reports_progress_line(std::uint64_t downloaded, std::uint32_t percent) {
    return downloaded % kMiB == 0 || percent % 10 == 0;
}

namespace {

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (b < 32 || b > 126) {
                    out += "\\x";
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

std::string headers_line(const http::Headers& headers) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first)
            out += ", ";
        first = false;
        append_quoted(out, name);
        out += ": ";
        append_quoted(out, value);
    }
    out += "}";
    return out;
}

Expected<std::string> file_request_url(std::string_view base_url, std::string_view download_url) {
    std::string joined = std::string(base_url) + std::string(download_url);
    auto base = Url::parse(base_url);
    // Blanks are encoded as a browser would; the request then goes to the encoded address.
    auto target = Url::parse(joined, {.encode_blanks = true});
    if (!base || !target)
        return fail("invalid download address: " + joined);
    if (base->origin() != target->origin())
        return fail("download address is not on the catalogue host: " + joined);
    // Hand on the parser's own reading of the address, so the request goes exactly where
    // the check looked.
    return target->normalised();
}

}  // namespace corvane::cmd
