// corvane-catalogue: the stand-in catalogue service for tests and local runs.
// See README.md for the command line, the routes and the fault switches.
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cert.hpp"
#include "images.hpp"
#include "sample_bytes.hpp"
#include "sample_data.hpp"

#ifndef CORVANE_DEFAULT_API_KEY
#error "CORVANE_DEFAULT_API_KEY must be set by the build"
#endif

namespace corvane::catalogue {
namespace {

using Json = nlohmann::ordered_json;

// The four-iterator std::equal returns false when the lengths differ, so a prefix never counts as
// a match.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Command-line settings. state is the only required one and names the directory that holds the
// certificate, the key and the port file.
struct Options {
    std::string state;
    std::string host = "127.0.0.1";
    // Zero lets the server choose a free port, which run then publishes in the port file.
    int port = 0;
    std::string key = CORVANE_DEFAULT_API_KEY;
    // 8u << 20 is 8,388,608 bytes, passed to make_mods when the mod list is built.
    std::uint64_t max_file_size = 8u << 20;
    bool plain_http = false;
};

// A fault rule posted to /__control. The first rule matching a GET target changes or replaces that
// reply. Fields left unset keep the normal behaviour.
struct Rule {
    std::string path;
    // When true, path is compared with the whole target including the query; otherwise only with
    // the part before '?'.
    bool match_query = false;
    // Matches left. Unset means the rule never expires. A value of 0 or below still matches once
    // before the rule is removed.
    std::optional<long> times;
    std::optional<int> status;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> redirect;
    bool no_length = false;
    // Content-Length to announce instead of the real size. Announcing more than is sent ends the
    // connection early.
    std::optional<std::uint64_t> declared_length;
    // Only takes effect when it is smaller than the body size.
    std::optional<std::uint64_t> truncate_after;
    int delay_ms = 0;
    int chunk_delay_ms = 0;
    std::size_t chunk_size = 16384;
    // Holds the handler thread forever before any status or header is sent.
    bool stall = false;
    // Set whenever content_disposition is present, so that a JSON null can remove the header
    // rather than leave it alone.
    bool has_content_disposition = false;
    std::optional<std::string> content_disposition;
    // Overrides the size of the generated file served by /api/download.php.
    std::optional<std::uint64_t> file_size;
};

// Decodes each pair of hex digits to one byte; for example "4a0f" gives the two bytes 0x4a and
// 0x0f. An odd length or a non-hex character gives nullopt, and an empty string gives an empty
// body.
std::optional<std::string> from_hex(const std::string& hex) {
    if (hex.size() % 2)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        // The parse must consume both characters, so a pair whose second character is not a hex
        // digit is rejected rather than read as a single digit.
        auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc() || p != hex.data() + i + 2)
            return std::nullopt;
        out += static_cast<char>(v);
    }
    return out;
}

// Throws nlohmann's exceptions on a malformed rule; the caller answers 400.
Rule parse_rule(const Json& j) {
    Rule r;
    // path is the only required field; at() throws when it is missing.
    r.path = j.at("path").get<std::string>();
    if (j.contains("match_query"))
        r.match_query = j["match_query"].get<bool>();
    if (j.contains("times"))
        r.times = j["times"].get<long>();
    if (j.contains("status"))
        r.status = j["status"].get<int>();
    if (j.contains("body"))
        r.body = j["body"].get<std::string>();
    // body_hex is read after body, so when both are given the hex form wins.
    if (j.contains("body_hex")) {
        r.body = from_hex(j["body_hex"].get<std::string>());
        if (!r.body)
            throw std::invalid_argument("body_hex is not hexadecimal");
    }
    if (j.contains("headers")) {
        for (auto& [k, v] : j["headers"].items())
            r.headers.emplace_back(k, v.get<std::string>());
    }
    if (j.contains("redirect"))
        r.redirect = j["redirect"].get<std::string>();
    if (j.contains("no_length"))
        r.no_length = j["no_length"].get<bool>();
    if (j.contains("declared_length"))
        r.declared_length = j["declared_length"].get<std::uint64_t>();
    if (j.contains("truncate_after"))
        r.truncate_after = j["truncate_after"].get<std::uint64_t>();
    if (j.contains("delay_ms"))
        r.delay_ms = j["delay_ms"].get<int>();
    if (j.contains("chunk_delay_ms"))
        r.chunk_delay_ms = j["chunk_delay_ms"].get<int>();
    if (j.contains("chunk_size"))
        r.chunk_size = std::max<std::size_t>(1, j["chunk_size"].get<std::size_t>());
    if (j.contains("stall"))
        r.stall = j["stall"].get<bool>();
    if (j.contains("content_disposition")) {
        r.has_content_disposition = true;
        // A null value records only that the header must be dropped; a string replaces it.
        if (!j["content_disposition"].is_null()) {
            r.content_disposition = j["content_disposition"].get<std::string>();
        }
    }
    if (j.contains("file_size"))
        r.file_size = j["file_size"].get<std::uint64_t>();
    return r;
}

// What a reply's body is made of: a text, or a generated file served straight from its
// pattern so that a large file costs no memory.
struct Body {
    // of_text sets text and of_file sets pattern. A default Body has neither and size 0, and the
    // senders never call segment on it. Shared ownership lets the provider lambdas copy a Body
    // cheaply and keep it alive after handle returns.
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::array<unsigned char, kPatternSize>> pattern;
    std::uint64_t size = 0;

    static Body of_text(std::string s) {
        Body b;
        b.size = s.size();
        b.text = std::make_shared<const std::string>(std::move(s));
        return b;
    }
    // The file's bytes are the mod's pattern repeated, so only kPatternSize bytes are held,
    // whatever size is.
    static Body of_file(std::uint32_t mod_id, std::uint64_t size) {
        Body b;
        b.size = size;
        b.pattern =
            std::make_shared<const std::array<unsigned char, kPatternSize>>(make_pattern(mod_id));
        return b;
    }
    // The longest run of bytes from offset that lies in one piece of memory.
    std::pair<const char*, std::size_t> segment(std::uint64_t offset, std::size_t max) const {
        // Callers keep offset at or below size, so left does not wrap.
        std::uint64_t left = size - offset;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, max));
        if (text)
            return {text->data() + offset, n};
        // For a pattern body, offset maps to offset modulo kPatternSize, and n is cut so the run
        // ends at or before the pattern's last byte. The sender asks again from the next offset.
        std::size_t at = static_cast<std::size_t>(offset % kPatternSize);
        n = std::min(n, kPatternSize - at);
        return {reinterpret_cast<const char*>(pattern->data()) + at, n};
    }
};

class Service {
  public:
    // opt_ is declared before mods_, so it has already been moved in when make_mods reads
    // max_file_size.
    explicit Service(Options opt) : opt_(std::move(opt)), mods_(make_mods(opt_.max_file_size)) {}

    void install(httplib::Server& svr) {
        // Rules keep their posting order and take_rule uses the first match. An earlier rule for
        // the same path therefore hides later ones until its times run out.
        svr.Post("/__control", [this](const httplib::Request& req, httplib::Response& res) {
            try {
                // Parsing happens before the lock is taken, so a bad body answers 400 without
                // touching the rule list.
                Rule r = parse_rule(Json::parse(req.body));
                std::lock_guard lock(mu_);
                rules_.push_back(std::move(r));
                res.set_content(R"({"success":true})", "application/json");
            } catch (const std::exception& e) {
                res.status = 400;
                res.set_content(Json{{"success", false}, {"message", e.what()}}.dump(),
                                "application/json");
            }
        });
        // Clears both the rules and the request log, giving each test a fresh start.
        svr.Post("/__control/reset", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            rules_.clear();
            log_ = Json::array();
            res.set_content(R"({"success":true})", "application/json");
        });
        svr.Get("/__control/log", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            res.set_content(log_.dump(), "application/json");
        });
        // Registered last, so the /__control routes above are matched first and every other GET
        // goes through handle.
        svr.Get(".*",
                [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    }

    // Blocked in a stalled reply until the process ends.
    void wait_forever() {
        std::unique_lock lock(stall_mu_);
        // The predicate is always false and nothing notifies stall_cv_, so the thread sleeps until
        // the process exits. wait releases stall_mu_, so any number of threads can stall at once
        // without holding mu_.
        stall_cv_.wait(lock, [] { return false; });
    }

  private:
    void record(const httplib::Request& req) {
        // Headers are kept as [name, value] pairs so repeated names all survive.
        Json headers = Json::array();
        for (const auto& [k, v] : req.headers) {
            // The server library adds these of its own; they did not come from the client.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" ||
                k == "LOCAL_PORT") {
                continue;
            }
            headers.push_back(Json::array({k, v}));
        }
        // The lock is held only for the append; the headers are copied outside it.
        std::lock_guard lock(mu_);
        log_.push_back({{"method", req.method},
                        {"target", req.target},
                        {"version", req.version},
                        {"headers", std::move(headers)}});
    }

    std::optional<Rule> take_rule(const std::string& target) {
        // With no '?', find returns npos and substr keeps the whole target.
        std::string path = target.substr(0, target.find('?'));
        std::lock_guard lock(mu_);
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            // With match_query, a rule path of "/api/v1/mods?page=2" matches only that exact
            // query. Without it, "/api/v1/mods" matches any query on that path.
            if (it->path != (it->match_query ? target : path))
                continue;
            Rule r = *it;
            // The count goes down under the lock, so concurrent requests each use up one match.
            // With times 2, the second match serves the rule and erases it.
            if (it->times && --*it->times <= 0)
                rules_.erase(it);
            return r;
        }
        return std::nullopt;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Each request is logged before any rule applies, so stalled and delayed requests still
        // show up in the log.
        record(req);
        std::optional<Rule> rule = take_rule(req.target);
        // With no matching rule, a default Rule is used; every one of its fields leaves routing
        // and sending unchanged.
        Rule none;
        const Rule& r = rule ? *rule : none;
        // Stall and delay happen before the reply is built, so a stalled request never receives a
        // status line.
        if (r.stall)
            wait_forever();
        if (r.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));

        int status = 200;
        std::string type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        Body body;
        // A redirect takes precedence and defaults to 302 with an empty body. Otherwise, a status
        // or body alone replaces the route with a text reply: status defaults to 200 and the type
        // stays JSON.
        if (r.redirect) {
            status = r.status.value_or(302);
            headers.emplace_back("Location", *r.redirect);
            body = Body::of_text(r.body.value_or(""));
        } else if (r.status || r.body) {
            status = r.status.value_or(200);
            body = Body::of_text(r.body.value_or(""));
        } else {
            route(req, r, status, type, headers, body);
        }
        // Rule headers are added after the route's headers. Content-Type is taken out because send
        // sets the type separately.
        for (const auto& h : r.headers) {
            if (iequals(h.first, "content-type")) {
                type = h.second;
            } else {
                headers.push_back(h);
            }
        }
        // Any Content-Disposition from the route or the rule's headers is removed first, then the
        // rule's value is added unless it was null. A null value therefore strips the download's
        // attachment header.
        if (r.has_content_disposition) {
            std::erase_if(headers,
                          [](const auto& h) { return iequals(h.first, "content-disposition"); });
            if (r.content_disposition)
                headers.emplace_back("Content-Disposition", *r.content_disposition);
        }
        res.status = status;
        for (const auto& [k, v] : headers)
            res.set_header(k, v);
        send(res, type, std::move(body), r);
    }

    static void send(httplib::Response& res, const std::string& type, Body body, const Rule& r) {
        // limit is how many body bytes are actually sent. The declared length, or chunked framing,
        // is what the client is told. For example, a 1000-byte body with truncate_after 400 sends
        // 400 bytes; truncate_after 5000 changes nothing.
        std::uint64_t limit = body.size;
        bool cut = false;
        if (r.truncate_after && *r.truncate_after < limit) {
            limit = *r.truncate_after;
            cut = true;
        }
        std::size_t chunk = r.chunk_size;
        int delay = r.chunk_delay_ms;
        if (r.no_length) {
            res.set_chunked_content_provider(
                type,
                [body, limit, cut, chunk, delay](std::size_t offset, httplib::DataSink& sink) {
                    // Past limit, a truncated body returns false, which stops the response without
                    // the final chunk. An untruncated body ends normally through done().
                    if (offset >= limit) {
                        if (cut)
                            return false;
                        sink.done();
                        return true;
                    }
                    // The delay falls between chunks, never before the first one.
                    if (offset > 0 && delay > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    }
                    auto [p, n] =
                        body.segment(offset, std::min<std::uint64_t>(chunk, limit - offset));
                    return sink.write(p, n);
                });
            return;
        }
        // Content-Length defaults to the real size; declared_length can announce more or fewer
        // bytes than limit.
        std::uint64_t declared = r.declared_length.value_or(body.size);
        if (declared == 0) {
            // A zero length sends an empty body through set_content and skips the provider.
            res.set_content("", type);
            return;
        }
        // A declared length beyond what is sent makes the body stop early.
        res.set_content_provider(
            declared, type,
            [body, limit, chunk, delay](std::size_t offset, std::size_t length,
                                        httplib::DataSink& sink) {
                // Reaching limit before the declared bytes are out returns false, which ends the
                // connection short. For example, declared 1000 with truncate_after 300 stops after
                // 300 bytes.
                if (offset >= limit)
                    return false;
                if (offset > 0 && delay > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                }
                // Each write is bounded by what the server asks for, by the truncation point and
                // by the chunk size.
                std::uint64_t n = std::min<std::uint64_t>({length, limit - offset, chunk});
                auto [p, m] = body.segment(offset, static_cast<std::size_t>(n));
                return sink.write(p, m);
            });
        (void)cut;
    }

    bool key_ok(const httplib::Request& req) const {
        // The header must be present and exactly equal to the configured key.
        return req.has_header("X-API-Key") && req.get_header_value("X-API-Key") == opt_.key;
    }

    // A missing, signed, non-numeric or partly numeric value falls back to def; for example "20x"
    // and "-1" both give def. So does a value above 4294967295, which from_chars reports as out of
    // range.
    static std::uint32_t param_u32(const httplib::Request& req, const char* name,
                                   std::uint32_t def) {
        if (!req.has_param(name))
            return def;
        std::string v = req.get_param_value(name);
        std::uint32_t out = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
        if (ec != std::errc() || p != v.data() + v.size())
            return def;
        return out;
    }

    Json category_json(const Category& c) const {
        // The count is recomputed on every call by scanning all mods, comparing category ids
        // rather than indexes.
        std::uint32_t count = 0;
        for (const auto& m : mods_)
            count += (categories()[m.category].id == c.id);
        return {{"id", c.id},
                {"name", c.name},
                {"color", c.color},
                {"icon", c.icon},
                {"mod_count", count}};
    }

    static std::string image_url(const Mod& m) {
        // The /images/mod- route turns this id back into a picture through the mod's category and
        // picture number.
        return "/images/mod-" + std::to_string(m.id) + ".png";
    }

    Json mod_item(const Mod& m) const {
        // The list form used by /api/v1/mods flattens the category to its name, colour and icon.
        // mod_info, used by search, nests the full category object instead.
        const Category& c = categories()[m.category];
        return {{"id", m.id},
                {"name", m.title},
                {"title", m.title},
                {"description", m.description},
                {"author", m.author},
                {"version", m.version},
                {"category", c.name},
                {"category_color", c.color},
                {"category_icon", c.icon},
                {"main_image_url", image_url(m)},
                {"rating", m.rating},
                {"downloads", m.downloads},
                {"file_size", m.file_size},
                {"created_at", m.created_at}};
    }

    Json mod_info(const Mod& m) const {
        return {{"id", m.id},
                {"title", m.title},
                {"description", m.description},
                {"author", m.author},
                {"category", category_json(categories()[m.category])},
                {"downloads", m.downloads},
                {"rating", m.rating},
                {"version", m.version},
                {"file_size", m.file_size},
                {"created_at", m.created_at},
                {"main_image_url", image_url(m)}};
    }

    // A linear scan: the first mod with the id wins, and nullptr comes back when none has it.
    const Mod* find_mod(std::uint32_t id) const {
        for (const auto& m : mods_) {
            if (m.id == id)
                return &m;
        }
        return nullptr;
    }

    static std::string lower(std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    template <class Pred>
    Json page_of(std::uint32_t page, std::uint32_t limit, Pred keep, bool items,
                 std::size_t& total) const {
        std::vector<const Mod*> hits;
        for (const auto& m : mods_) {
            if (keep(m))
                hits.push_back(&m);
        }
        // total counts every match, not just this page, so clients can page through the results.
        total = hits.size();
        Json out = Json::array();
        // Pages start at 1, and page 0 is treated as page 1. For example, page 3 with limit 20
        // starts at hit 40 and takes up to 20. The product is computed in 64 bits, so a huge page
        // number just gives an empty page; limit 0 always gives an empty page.
        std::uint64_t first = std::uint64_t{page > 0 ? page - 1 : 0} * limit;
        for (std::uint64_t i = first; i < hits.size() && i < first + limit; ++i) {
            out.push_back(items ? mod_item(*hits[i]) : mod_info(*hits[i]));
        }
        return out;
    }

    // Fills status, type, headers and body for the built-in API. type stays application/json
    // unless a route changes it, and r is read only for file_size.
    void route(const httplib::Request& req, const Rule& r, int& status, std::string& type,
               std::vector<std::pair<std::string, std::string>>& headers, Body& body) {
        const std::string& path = req.path;
        auto reply = [&](int st, const Json& j) {
            status = st;
            body = Body::of_text(j.dump());
        };
        // Returns false after filling in a 401 reply, so each guarded route just returns.
        auto needs_key = [&] {
            if (key_ok(req))
                return true;
            reply(401, {{"success", false}, {"message", "Invalid API key"}});
            return false;
        };
        static const std::string kMods = "/api/v1/mods/";
        if (path == "/api/v1/site/info") {
            if (!needs_key())
                return;
            // site_url echoes the request's Host header with this server's scheme, so it points
            // back at whatever address the client used.
            std::string scheme = opt_.plain_http ? "http" : "https";
            reply(200, {{"site_name", "Corvane"},
                        {"site_description", "Community mods for driving and farming games"},
                        {"site_url", scheme + "://" + req.get_header_value("Host")},
                        {"version", "3.0.0"}});
        } else if (path == "/api/v1/categories") {
            if (!needs_key())
                return;
            Json list = Json::array();
            for (const auto& c : categories())
                list.push_back(category_json(c));
            reply(200, {{"success", true}, {"categories", std::move(list)}});
        } else if (path == "/api/v1/mods") {
            if (!needs_key())
                return;
            // Missing or unparsable page and limit fall back to 1 and 20.
            std::uint32_t page = param_u32(req, "page", 1), limit = param_u32(req, "limit", 20);
            // has_param decides whether to filter, so an empty ?category= keeps only mods whose
            // category name is empty; it does not list them all.
            bool by_category = req.has_param("category");
            std::string category = req.get_param_value("category");
            std::size_t total = 0;
            Json data = page_of(
                page, limit,
                [&](const Mod& m) {
                    return !by_category || categories()[m.category].name == category;
                },
                true, total);
            reply(200, {{"success", true},
                        {"data", std::move(data)},
                        {"total", total},
                        {"page", page},
                        {"limit", limit}});
        } else if (path == "/api/v1/mods/search") {
            // Search needs no API key and returns a bare array of mod_info objects, with no total
            // or paging fields.
            std::uint32_t page = param_u32(req, "page", 1), limit = param_u32(req, "limit", 20);
            // Matching is a lowercase substring test on title, description and author, so an empty
            // q matches every mod.
            std::string q = lower(req.get_param_value("q"));
            std::size_t total = 0;
            Json list = page_of(
                page, limit,
                [&](const Mod& m) {
                    return lower(m.title).find(q) != std::string::npos ||
                           lower(m.description).find(q) != std::string::npos ||
                           lower(m.author).find(q) != std::string::npos;
                },
                false, total);
            reply(200, list);
        } else if (path.starts_with(kMods) && path.ends_with("/download")) {
            if (!needs_key())
                return;
            // Takes the text between the prefix and the 9-character "/download";
            // /api/v1/mods/42/download gives "42". When prefix and suffix overlap, the length
            // wraps and substr keeps the rest, which then fails to parse and gives 404.
            std::string id_text = path.substr(kMods.size(), path.size() - kMods.size() - 9);
            std::uint32_t id = 0;
            auto [p, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
            // The text must be non-empty and made only of digits before the id is looked up.
            const Mod* m =
                (ec == std::errc() && p == id_text.data() + id_text.size() && !id_text.empty())
                    ? find_mod(id)
                    : nullptr;
            if (!m)
                return reply(404, {{"success", false}, {"message", "Mod not found"}});
            // The client is pointed at /api/download.php and told the catalogued size. A rule's
            // file_size can make that size differ from the bytes actually served.
            reply(200, {{"download_url", "/api/download.php?id=" + std::to_string(m->id)},
                        {"content_length", m->file_size}});
        } else if (path == "/api/download.php") {
            if (!needs_key())
                return;
            // An absent or unparsable id is looked up as 0.
            const Mod* m = find_mod(param_u32(req, "id", 0));
            if (!m)
                return reply(404, {{"success", false}, {"message", "Mod not found"}});
            type = "application/octet-stream";
            headers.emplace_back("Content-Disposition",
                                 "attachment; filename=\"" + m->slug + ".scs\"");
            // The bytes come from the mod id's pattern; the size comes from the rule when it sets
            // file_size.
            body = Body::of_file(m->id, r.file_size.value_or(m->file_size));
        } else if (path.starts_with("/images/mod-") && path.ends_with(".png")) {
            // Strips "/images/mod-" (12 characters) and ".png" (4), so /images/mod-7.png gives
            // "7". Text that does not parse leaves id at 0.
            std::string id_text = path.substr(12, path.size() - 16);
            std::uint32_t id = 0;
            std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
            const Mod* m = find_mod(id);
            if (!m)
                return reply(404, {{"success", false}, {"message", "Not found"}});
            // The picture is chosen by category stem and picture number, so mods sharing that pair
            // share one image. A stem not found among the embedded images gives 404.
            std::string stem =
                categories()[m->category].image_stem + "-" + std::to_string(m->picture);
            for (const auto& img : images()) {
                if (stem == img.stem) {
                    type = "image/png";
                    body = Body::of_text(
                        std::string(reinterpret_cast<const char*>(img.data), img.size));
                    return;
                }
            }
            reply(404, {{"success", false}, {"message", "Not found"}});
        } else {
            reply(404, {{"success", false}, {"message", "Not found"}});
        }
    }

    Options opt_;
    std::vector<Mod> mods_;
    // Guards rules_ and log_, which control calls and request handlers reach from many threads.
    std::mutex mu_;
    std::vector<Rule> rules_;
    Json log_ = Json::array();
    std::mutex stall_mu_;
    std::condition_variable stall_cv_;
};

// Exit status 2 marks a command-line error, apart from 1 for start-up failures.
int usage() {
    std::cerr << "usage: corvane-catalogue --state DIR [--port N] [--host ADDR] [--key KEY]\n"
                 "                         [--max-file-size BYTES] [--plain-http]\n"
                 "       corvane-catalogue --print-key\n";
    return 2;
}

// The packaged library is built with a listen backlog of 5. Benchmarks open hundreds of
// connections at once, and every SYN dropped past the backlog costs the client a
// one-second retransmission. Listening again on the bound socket raises the backlog.
void raise_backlog(int port) {
    // Finds listening sockets on port by scanning this process's open descriptors, then calls
    // listen on them again with a backlog of 1024.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        // The "." and ".." entries parse as 0 and, like the standard streams, are skipped by the
        // fd <= 2 test.
        int fd = std::atoi(e->d_name);
        int listening = 0;
        socklen_t len = sizeof listening;
        // getsockopt fails on descriptors that are not sockets, and listening is zero for sockets
        // that do not accept connections; both are skipped.
        if (fd <= 2 || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 ||
            !listening) {
            continue;
        }
        sockaddr_storage addr{};
        socklen_t alen = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0)
            continue;
        int bound = addr.ss_family == AF_INET
                        ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                        : ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
        // Every listening socket on that port is raised, whichever address it is bound to.
        if (bound == port)
            ::listen(fd, 1024);
    }
    ::closedir(dir);
}

int run(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value. An option given last, with nothing after it, leads
        // to usage.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        // Returns as soon as it is reached, so arguments after it are never read.
        if (a == "--print-key") {
            std::cout << CORVANE_DEFAULT_API_KEY << "\n";
            return 0;
        } else if (a == "--plain-http") {
            opt.plain_http = true;
        } else if (a == "--state" || a == "--port" || a == "--host" || a == "--key" ||
                   a == "--max-file-size") {
            auto v = value();
            if (!v)
                return usage();
            if (a == "--state")
                opt.state = *v;
            if (a == "--host")
                opt.host = *v;
            if (a == "--key")
                opt.key = *v;
            if (a == "--port")
                opt.port = std::stoi(*v);
            if (a == "--max-file-size")
                opt.max_file_size = std::stoull(*v);
        } else {
            return usage();
        }
    }
    if (opt.state.empty())
        return usage();

    // SIGTERM, SIGINT and the parent's death end the process from one waiting thread;
    // handlers blocked in a stalled reply are not waited for.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // The mask is blocked before any other thread exists, so every later thread inherits it and
    // only sigwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writes to a client that has gone away then return an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    pid_t parent = getppid();
    // The parent's death delivers SIGTERM to the waiting thread. The second getppid check catches
    // a parent that died before prctl took effect.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 0;
    std::thread([stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        // _Exit skips destructors and atexit handlers, so threads stuck in a stall or a slow send
        // cannot hold up shutdown.
        std::_Exit(0);
    }).detach();

    // A port file left by an earlier run must not be taken for this one's.
    std::remove((opt.state + "/port").c_str());
    std::unique_ptr<httplib::Server> svr;
    if (opt.plain_http) {
        svr = std::make_unique<httplib::Server>();
    } else {
        // Certificate and key live in the state directory and are reused by later runs once
        // created.
        std::string cert = opt.state + "/cert.pem", key = opt.state + "/key.pem";
        if (std::string err = ensure_certificate(cert, key); !err.empty()) {
            std::cerr << "corvane-catalogue: " << err << "\n";
            return 1;
        }
        auto ssl = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!ssl->is_valid()) {
            std::cerr << "corvane-catalogue: cannot load " << cert << " and " << key << "\n";
            return 1;
        }
        svr = std::move(ssl);
    }
    // Stalled replies and slow consumers hold a thread each; many requests run at once.
    svr->new_task_queue = [] { return new httplib::ThreadPool(256); };
    // 120 seconds for writes leaves room for slow, delayed bodies; reads time out after 30
    // seconds.
    svr->set_write_timeout(std::chrono::seconds(120));
    svr->set_read_timeout(std::chrono::seconds(30));
    svr->set_keep_alive_max_count(1000);
    // Head and body go out in separate writes; without this each small reply waits for
    // a delayed ACK.
    svr->set_tcp_nodelay(true);

    Service service(opt);
    service.install(*svr);

    // Port 0 lets bind_to_any_port choose. A negative result or a failed fixed bind both become 0,
    // which marks failure.
    int port = opt.port;
    if (port == 0) {
        port = svr->bind_to_any_port(opt.host);
        if (port < 0)
            port = 0;
    } else if (!svr->bind_to_port(opt.host, port)) {
        port = 0;
    }
    if (port == 0) {
        std::cerr << "corvane-catalogue: cannot listen on " << opt.host << "\n";
        return 1;
    }
    // Runs after bind and before listen_after_bind starts accepting connections.
    raise_backlog(port);
    {
        // Writing port.tmp and renaming it means a reader polling for port never sees a partly
        // written number.
        std::string tmp = opt.state + "/port.tmp";
        std::ofstream(tmp) << port << "\n";
        std::rename(tmp.c_str(), (opt.state + "/port").c_str());
    }
    std::cerr << "corvane-catalogue: listening on " << (opt.plain_http ? "http" : "https") << "://"
              << opt.host << ":" << port << "\n";
    // Blocks while serving requests; the process normally ends through the signal thread's _Exit.
    svr->listen_after_bind();
    return 0;
}

}  // namespace
}  // namespace corvane::catalogue

int main(int argc, char** argv) {
    return corvane::catalogue::run(argc, argv);
}
