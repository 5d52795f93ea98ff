#include "commands/catalogue.hpp"

#include <utility>

#include "http/client.hpp"

namespace corvane::cmd {
namespace {

enum class Key : bool { Without, With };

// One GET on a client of its own. No overall time limit, but one on silence (a server
// that accepts and never answers), and a bound on the body held in memory. The status is
// not looked at: the body is read whatever it is. The client may go once the head is in:
// the response keeps its transfer and the client's driver alive (http/client.hpp).
asio::awaitable<Expected<http::Response>> send(const Settings& s, std::string path_and_query,
                                               Key key) {
    http::ClientConfig config = client_config(s);
    config.stall_timeout = s.stall_timeout;
    http::Client client(std::move(config));
    http::Headers headers;
    if (key == Key::With)
        headers.emplace_back("X-API-Key", s.api_key);
    co_return co_await client.get(s.catalogue_url + path_and_query, std::move(headers));
}

asio::awaitable<Expected<CatalogueJson>> fetch_json(const Settings& s, std::string path_and_query,
                                                    Key key) {
    auto response = co_await send(s, std::move(path_and_query), key);
    if (!response)
        co_return response.failure();
    auto text = co_await response->json_text();
    if (!text)
        co_return text.failure();
    co_return CatalogueJson{std::move(text).value()};
}

asio::awaitable<Expected<http::Body>> fetch_body(const Settings& s, std::string path_and_query,
                                                 Key key) {
    auto response = co_await send(s, std::move(path_and_query), key);
    if (!response)
        co_return response.failure();
    co_return co_await response->body();
}

// A record that cannot be read from the body fails the same way as a body that is not
// JSON at all, so the page sees one kind of decoding text.
Failure decoding_failure(const std::string& reader_message) {
    return fail("error decoding response body: " + reader_message);
}

}  // namespace

asio::awaitable<Expected<SiteInfo>> get_site_info(const Settings& settings) {
    auto body = co_await fetch_body(settings, "/api/v1/site/info", Key::With);
    if (!body)
        co_return body.failure();
    auto info = site_info_from_body(body->view());
    if (!info)
        co_return decoding_failure(info.error());
    co_return std::move(info).value();
}

asio::awaitable<Expected<CatalogueJson>> get_mods(const Settings& settings, std::uint32_t page,
                                                  std::uint32_t limit,
                                                  std::optional<std::string> category) {
    std::string path =
        "/api/v1/mods?page=" + std::to_string(page) + "&limit=" + std::to_string(limit);
    if (category)
        path += "&category=" + http::encode_query_value(*category);
    co_return co_await fetch_json(settings, std::move(path), Key::With);
}

asio::awaitable<Expected<CatalogueJson>> get_categories(const Settings& settings) {
    co_return co_await fetch_json(settings, "/api/v1/categories", Key::With);
}

asio::awaitable<Expected<std::vector<ModInfo>>> search_mods(const Settings& settings,
                                                            std::string query, std::uint32_t page,
                                                            std::uint32_t limit) {
    // The search is public on the catalogue: it is sent without the key.
    auto body =
        co_await fetch_body(settings,
                            "/api/v1/mods/search?q=" + http::encode_query_value(query) +
                                "&page=" + std::to_string(page) + "&limit=" + std::to_string(limit),
                            Key::Without);
    if (!body)
        co_return body.failure();
    auto list = mod_list_from_body(body->view());
    if (!list)
        co_return decoding_failure(list.error());
    co_return std::move(list).value();
}

}  // namespace corvane::cmd
