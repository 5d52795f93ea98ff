// Our framework with the floor's one-line page: what the framework itself adds to the
// floor, apart from the real page and the database set-up.
#include <cstdlib>
#include <string_view>

#include "framework/app.hpp"

int main() {
    using namespace corvane;
    static constexpr std::string_view kPage =
        "<!doctype html><html><body><p id=\"floor\">floor</p></body></html>";
    fw::AppContext ctx;
    ctx.config.identifier = "com.tavorin.startup-bench";
    fw::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "bench";
    w.width = 1200;
    w.height = 800;
    ctx.config.windows.push_back(w);
    ctx.assets = [](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
        if (path != "/index.html")
            return std::nullopt;
        return std::vector<std::uint8_t>(kPage.begin(), kPage.end());
    };
    // Driven by WebDriver as the app is (CORVANE_AUTOMATION=1).
    const char* automation = std::getenv("CORVANE_AUTOMATION");
    ctx.automation = automation && std::string_view(automation) == "1";
    fw::Builder builder;
    Status s = builder.run(std::move(ctx));
    return s ? 0 : 1;
}
