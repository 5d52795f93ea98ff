#include "main/context.hpp"

#include <string_view>

#include "main/assets.hpp"
#include "url/url.hpp"

namespace corvane {

fw::AppContext make_app_context(const cmd::Settings& settings, bool automation) {
    fw::AppContext ctx;
    ctx.config.identifier = "com.tavorin.desktop";
    ctx.config.product_name = "Corvane";
    ctx.config.version = CORVANE_VERSION;
    ctx.config.dev_url = "http://localhost:1420/";
    ctx.config.content_security_policy = std::nullopt;

    fw::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Corvane";
    main.width = 1200.0;
    main.height = 800.0;
    main.resizable = true;
    main.center = false;
    main.focused = true;
    main.decorations = true;
    ctx.config.windows.push_back(main);

    ctx.package = {
        "Corvane", CORVANE_VERSION_MAJOR,        CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH,
        "you",     "Tavorin Desktop Application"};
    ctx.default_icon = assets::default_window_icon();
    ctx.assets = [](std::string_view path) { return assets::lookup(path); };
    // The same home folder as the data folder's, so proposed game folders sit beside it.
    const auto& data_dir = settings.data_dir;
    std::string home = data_dir ? data_dir->parent_path().string() : std::string();
    // The page reads these as window.__CORVANE__.settings; homeDir is empty when unknown.
    ctx.page_settings = {
        {"catalogueUrl", settings.catalogue_url}, {"apiKey", settings.api_key}, {"homeDir", home}};
    // The requests trust the CA file of SSL_CERT_FILE; the view must trust it for the
    // catalogue's host too, or the mods' pictures stay blank. WebKit matches the host
    // of an IPv6 literal without its brackets: trusted for "[::1]", nothing loads.
    if (settings.ca_file) {
        if (auto url = Url::parse(settings.catalogue_url, {.any_scheme = true}))
            ctx.trusted_certificates.push_back({url->bare_host(), *settings.ca_file});
    }
    ctx.automation = automation;
    return ctx;
}

}  // namespace corvane
