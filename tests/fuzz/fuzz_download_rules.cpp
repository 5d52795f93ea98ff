// What a download decides from the catalogue's bytes: the info reply, the file name of
// the content-disposition header, the file address and the headers log line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/download_rules.hpp"
#include "framework/json.hpp"
#include "fuzz/check.hpp"

using namespace corvane;

namespace {

// The request carries the API key: whatever the catalogue sends, it stays on the base.
void check_file_request(std::string_view base, std::string_view input) {
    auto url = cmd::file_request_url(base, input);
    if (!url)
        return;
    const std::string& u = *url;
    FUZZ_CHECK(u.starts_with(base));
    std::string_view rest = std::string_view(u).substr(base.size());
    FUZZ_CHECK(rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#' ||
               rest.starts_with(":443/") || rest.starts_with(":8443/"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // The reader without a tree takes what a parsed value gives, wherever it reads one.
    auto read = cmd::download_info_from_body(input);
    if (read) {
        Json reply = Json::parse(input.begin(), input.end(), nullptr, false);
        FUZZ_CHECK(!reply.is_discarded());
        std::string url(cmd::kDefaultDownloadPath);
        std::uint64_t length = 0;
        if (reply.is_object()) {
            if (auto it = reply.find("download_url"); it != reply.end() && it->is_string())
                url = it->get<std::string>();
            if (auto it = reply.find("content_length"); it != reply.end()) {
                if (it->is_number_unsigned())
                    length = it->get<std::uint64_t>();
            }
        }
        FUZZ_CHECK(read->download_url == url);
        FUZZ_CHECK(read->content_length == length);
        check_file_request("https://catalogue.tavorin.invalid", read->download_url);
    }

    // Never a path, never empty, never a directory name.
    std::string name = cmd::file_name_from(input);
    FUZZ_CHECK(!name.empty() && name != "." && name != "..");
    FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos);
    FUZZ_CHECK(name.find('\0') == std::string::npos);

    check_file_request("https://catalogue.tavorin.invalid", input);
    check_file_request("https://127.0.0.1:8443", input);

    // Lines of "name: value", as many headers as the input has lines.
    http::Headers headers;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        std::string_view line =
            input.substr(start, end == std::string_view::npos ? end : end - start);
        std::size_t colon = line.find(':');
        headers.emplace_back(
            std::string(line.substr(0, colon)),
            colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::string log = cmd::headers_line(headers);
    for (char c : log) {
        auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(b >= 32 && b <= 126);
    }

    if (size >= 16) {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i)
            a = a << 8 | data[i];
        for (int i = 8; i < 16; ++i)
            b = b << 8 | data[i];
        std::uint32_t percent = cmd::download_percent(a, b);
        if (b == 0)
            FUZZ_CHECK(percent <= 99);
        if (b != 0 && a <= b)
            FUZZ_CHECK(percent <= 100);
        (void)cmd::reports_progress_line(a, percent);
    }
    return 0;
}
