#include "commands/download.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "commands/download_rules.hpp"
#include "commands/staged_file.hpp"
#include "database/store.hpp"
#include "framework/log.hpp"
#include "http/client.hpp"

namespace corvane::cmd {
namespace {

namespace fs = std::filesystem;

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

fs::path default_mods_folder(const Settings& settings) {
    fs::path base = settings.data_dir.value_or(fs::path("./mods"));
    return base / "mods";
}

// The category's own folder when one is stored for exactly this name; a failed listing
// is not the download's problem, the default folder serves.
asio::awaitable<fs::path> download_folder(const Settings& settings, const std::string& category,
                                          std::uint32_t mod_id) {
    fs::path fallback = default_mods_folder(settings) / std::to_string(mod_id);
    auto listed = co_await db::fetch_category_settings();
    if (!listed)
        co_return fallback;
    for (const db::CategorySetting& s : *listed) {
        if (s.category_name == category)
            co_return fs::path(s.download_path);
    }
    co_return fallback;
}

std::string progress_json(std::uint32_t mod_id, std::uint32_t percent) {
    return "{\"modId\":" + std::to_string(mod_id) + ",\"progress\":" + std::to_string(percent) +
           "}";
}

// Asks the catalogue where the file is and how large it says it is.
asio::awaitable<Expected<DownloadInfo>> fetch_download_info(http::Client& client,
                                                            const std::string& base,
                                                            std::uint32_t mod_id,
                                                            const http::Headers& key_header) {
    auto reply = co_await client.get(base + "/api/v1/mods/" + std::to_string(mod_id) + "/download",
                                     key_header);
    if (!reply)
        co_return reply.failure();
    if (!is_success(reply->status())) {
        co_return fail("Failed to get download info: " + reply->status_text());
    }
    auto body = co_await reply->body();
    if (!body)
        co_return body.failure();
    auto read = download_info_from_body(body->view());
    if (!read)
        co_return fail("error decoding response body: " + read.error());
    DownloadInfo info = std::move(read).value();
    print_line("Download URL: " + info.download_url);
    print_line("Expected file size: " + std::to_string(info.content_length) + " bytes");
    co_return info;
}

// Sends the file request; a reply that is not a success fails with its body's text.
asio::awaitable<Expected<http::Response>> request_file(http::Client& client,
                                                       const std::string& base,
                                                       const DownloadInfo& info,
                                                       const http::Headers& key_header) {
    auto file_url = file_request_url(base, info.download_url);
    if (!file_url)
        co_return file_url.failure();
    auto reply = co_await client.get(std::move(*file_url), key_header);
    if (!reply)
        co_return reply.failure();
    print_line("Response status: " + reply->status_text());
    print_line("Response headers: " + headers_line(reply->headers()));
    if (!is_success(reply->status())) {
        // A body past the limit is one that cannot be read.
        auto body = co_await reply->text();
        co_return fail("Download failed: " + reply->status_text() + " - " +
                       (body ? *body : std::string("Unknown error")));
    }
    co_return std::move(*reply);
}

// The path the file is saved under, its folder created.
asio::awaitable<Expected<fs::path>> target_path(const Settings& settings,
                                                const std::string& category, std::uint32_t mod_id,
                                                const http::Response& reply) {
    const fs::path folder = co_await download_folder(settings, category, mod_id);
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            co_return fail(ec.message());
    }
    co_return folder / file_name_from(reply.header("content-disposition"));
}

// Writes the body into `staged` chunk by chunk, sending "download-progress" after each;
// answers the bytes written. On failure the staged file is gone.
asio::awaitable<Expected<std::uint64_t>> stream_body(http::Response& reply, StagedFile& staged,
                                                     std::uint32_t mod_id, std::uint64_t expected,
                                                     fw::AppHandle& app) {
    print_line("Starting download stream for mod " + std::to_string(mod_id) +
               ", expected size: " + std::to_string(expected));
    std::uint64_t downloaded = 0;
    for (;;) {
        auto chunk = co_await reply.next_chunk();
        if (!chunk) {
            print_line("Stream error: " + chunk.error());
            staged.discard();
            co_return fail("Download stream error: " + chunk.error());
        }
        if (!*chunk)
            break;
        if (Status written = staged.write(**chunk); !written) {
            print_line("Failed to write chunk: " + written.error());
            staged.discard();
            co_return fail("Write error: " + written.error());
        }
        downloaded += (*chunk)->size();
        const std::uint32_t percent = download_percent(downloaded, expected);
        if (reports_progress_line(downloaded, percent)) {
            print_line("Downloaded: " + std::to_string(downloaded) + " bytes (" +
                       std::to_string(percent) + "%)");
        }
        // A page that is gone must not stop the download.
        (void)app.emit("download-progress", progress_json(mod_id, percent));
    }
    print_line("Download completed: " + std::to_string(downloaded) + " bytes");
    co_return downloaded;
}

}  // namespace

asio::awaitable<Expected<std::string>> download_mod(const Settings& settings, ModDownload mod,
                                                    fw::AppHandle app) {
    // The file streams to disk whatever its size; the two bodies read whole (the
    // information reply, the error page of a failed file request) are bounded as the
    // catalogue reads are.
    http::ClientConfig limits = client_config(settings);
    limits.timeout = settings.download_timeout;
    http::Client client(std::move(limits));
    const std::string& base = settings.catalogue_url;
    const http::Headers key_header{{std::string("X-API-Key"), mod.api_key}};

    auto info = co_await fetch_download_info(client, base, mod.mod_id, key_header);
    if (!info)
        co_return info.failure();
    auto reply = co_await request_file(client, base, *info, key_header);
    if (!reply)
        co_return reply.failure();
    const std::uint64_t expected = reply->content_length().value_or(info->content_length);
    auto file_path = co_await target_path(settings, mod.mod_category, mod.mod_id, *reply);
    if (!file_path)
        co_return file_path.failure();
    auto staged = StagedFile::create(*file_path);
    if (!staged)
        co_return staged.failure();
    auto streamed = co_await stream_body(*reply, *staged, mod.mod_id, expected, app);
    if (!streamed)
        co_return streamed.failure();
    if (Status placed = staged->commit(); !placed)
        co_return placed.failure();

    std::string path_text = file_path->string();
    // Named rather than a temporary inside the co_await: GCC 12 copies such a temporary
    // into the callee's frame byte by byte, and its strings then free what they do not own.
    db::ModRow entry{.mod_id = mod.mod_id,
                     .name = std::move(mod.mod_name),
                     .description = std::move(mod.mod_description),
                     .author = std::move(mod.mod_author),
                     .version = "1.0",
                     .category = std::move(mod.mod_category),
                     .category_color = std::move(mod.mod_category_color),
                     .category_icon = std::move(mod.mod_category_icon),
                     .file_path = path_text};
    Status row = co_await db::insert_mod(std::move(entry));
    if (!row)
        co_return row.failure();
    print_line("Download complete: Mod " + std::to_string(mod.mod_id));
    co_return path_text;
}

}  // namespace corvane::cmd
