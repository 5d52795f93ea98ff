#include "main/command_surface.hpp"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/catalogue.hpp"
#include "commands/download.hpp"
#include "commands/folder.hpp"
#include "commands/library.hpp"
#include "framework/args.hpp"
#include "framework/runtime.hpp"
#include "main/reply.hpp"

namespace corvane {
namespace {

// The size measured fastest through the real window: parts of 1 MiB, and of 16 KiB or
// less, made a 100,000-row listing slower. A million rows are still a few hundred calls.
constexpr std::size_t kLibraryPartBytes = 256 << 10;

// The commands' settings, shared by the handler and every task it starts: a task keeps
// them for as long as it runs.
using SharedSettings = std::shared_ptr<const cmd::Settings>;

void answer(const fw::InvokeResolver& resolver, fw::Reply reply) {
    resolver.window.respond(std::move(reply), resolver.callback, resolver.error);
}

void reject_text(const fw::InvokeResolver& resolver, const std::string& text) {
    answer(resolver, {false, reply_json(text), fw::JsonSource::serializer});
}

// A body that throws has failed without reporting an error; the page still gets one
// answer so that its promise does not hang.
template <class Body>
asio::awaitable<void> run_body(fw::InvokeResolver resolver, Body body) {
    fw::Reply reply;
    try {
        reply = to_reply(co_await body());
    } catch (const std::exception& e) {
        reply = {false, reply_json(std::string("internal error: ") + e.what()),
                 fw::JsonSource::serializer};
    }
    answer(resolver, std::move(reply));
}

// Reads a command's arguments in order. Once one fails nothing more is read and the
// later values stay empty: the page hears of the first failure only.
class ArgReader {
  public:
    explicit ArgReader(const fw::InvokeMessage& message) : message_(message) {}

    template <class T>
    T read(Expected<T> (*decode)(const fw::InvokeMessage&, std::string_view),
           std::string_view key) {
        if (failure_)
            return T{};
        Expected<T> value = decode(message_, key);
        if (!value) {
            failure_ = value.error();
            return T{};
        }
        return std::move(*value);
    }

    bool failed() const { return failure_.has_value(); }
    const std::string& failure() const { return *failure_; }

  private:
    const fw::InvokeMessage& message_;
    std::optional<std::string> failure_;
};

// The listing leaves in parts as its rows are read: the page parses one part while the
// next is read, and a large library is never held whole, neither as rows nor as text.
asio::awaitable<Expected<JsonText>> list_in_parts(const fw::InvokeResolver& resolver) {
    LibraryParts parts(kLibraryPartBytes,
                       [&resolver](std::string part) { resolver.send_part(std::move(part)); });
    auto listed = co_await cmd::get_local_mods([&parts](db::LocalMod& m) {
        parts.add(m);
        return ok();
    });
    if (!listed)
        co_return listed.failure();
    co_return JsonText{parts.finish()};
}

// The eleven tasks: decode the arguments in table order, await the body, answer once.

asio::awaitable<void> handle_get_site_info(SharedSettings settings, fw::InvokeResolver resolver) {
    co_await run_body(std::move(resolver), [&] { return cmd::get_site_info(*settings); });
}

asio::awaitable<void> handle_get_mods(SharedSettings settings, fw::Invocation inv) {
    ArgReader args(inv.message);
    auto page = args.read(fw::arg_u32, "page");
    auto limit = args.read(fw::arg_u32, "limit");
    auto category = args.read(fw::arg_optional_text, "category");
    if (args.failed())
        co_return reject_text(inv.resolver, args.failure());
    co_await run_body(std::move(inv.resolver),
                      [&] { return cmd::get_mods(*settings, page, limit, std::move(category)); });
}

asio::awaitable<void> handle_get_categories(SharedSettings settings, fw::InvokeResolver resolver) {
    co_await run_body(std::move(resolver), [&] { return cmd::get_categories(*settings); });
}

asio::awaitable<void> handle_search_mods(SharedSettings settings, fw::Invocation inv) {
    ArgReader args(inv.message);
    auto query = args.read(fw::arg_text, "query");
    auto page = args.read(fw::arg_u32, "page");
    auto limit = args.read(fw::arg_u32, "limit");
    if (args.failed())
        co_return reject_text(inv.resolver, args.failure());
    co_await run_body(std::move(inv.resolver),
                      [&] { return cmd::search_mods(*settings, std::move(query), page, limit); });
}

asio::awaitable<void> handle_download_mod(SharedSettings settings, fw::Invocation inv) {
    ArgReader args(inv.message);
    // A braced list is evaluated from left to right: the arguments are read in this order,
    // and the first that fails is the one the page hears of.
    cmd::ModDownload mod{.mod_id = args.read(fw::arg_u32, "modId"),
                         .api_key = args.read(fw::arg_text, "apiKey"),
                         .mod_name = args.read(fw::arg_text, "modName"),
                         .mod_description = args.read(fw::arg_text, "modDescription"),
                         .mod_author = args.read(fw::arg_text, "modAuthor"),
                         .mod_category = args.read(fw::arg_text, "modCategory"),
                         .mod_category_color = args.read(fw::arg_text, "modCategoryColor"),
                         .mod_category_icon = args.read(fw::arg_text, "modCategoryIcon")};
    if (args.failed())
        co_return reject_text(inv.resolver, args.failure());
    const std::uint32_t mod_id = mod.mod_id;
    fw::AppHandle app = inv.message.window.app();
    co_await run_body(std::move(inv.resolver),
                      [&] { return cmd::download_mod(*settings, std::move(mod), app); });
    // The page keeps an "active downloads" entry per mod until it hears that the
    // download ended, whichever way. Sent after the reply, so the page has settled the
    // call before the entry goes.
    (void)app.emit("download-complete", "{\"modId\":" + std::to_string(mod_id) + "}");
}

asio::awaitable<void> handle_select_folder(fw::InvokeResolver resolver) {
    fw::WindowHandle window = resolver.window;
    co_await run_body(std::move(resolver), [&] { return cmd::select_folder(std::move(window)); });
}

asio::awaitable<void> handle_get_local_mods(fw::InvokeResolver resolver) {
    co_await run_body(resolver, [&resolver] { return list_in_parts(resolver); });
}

asio::awaitable<void> handle_toggle_mod_status(fw::Invocation inv) {
    ArgReader args(inv.message);
    auto mod_id = args.read(fw::arg_u32, "modId");
    auto enabled = args.read(fw::arg_bool, "enabled");
    if (args.failed())
        co_return reject_text(inv.resolver, args.failure());
    co_await run_body(std::move(inv.resolver),
                      [&] { return cmd::toggle_mod_status(mod_id, enabled); });
}

asio::awaitable<void> handle_delete_mod(fw::Invocation inv) {
    ArgReader args(inv.message);
    auto mod_id = args.read(fw::arg_u32, "modId");
    if (args.failed())
        co_return reject_text(inv.resolver, args.failure());
    co_await run_body(std::move(inv.resolver), [&] { return cmd::delete_mod(mod_id); });
}

asio::awaitable<void> handle_save_category_setting(fw::Invocation inv) {
    ArgReader args(inv.message);
    auto name = args.read(fw::arg_text, "categoryName");
    auto path = args.read(fw::arg_text, "downloadPath");
    if (args.failed())
        co_return reject_text(inv.resolver, args.failure());
    co_await run_body(std::move(inv.resolver),
                      [&] { return cmd::save_category_setting(std::move(name), std::move(path)); });
}

asio::awaitable<void> handle_get_category_settings(fw::InvokeResolver resolver) {
    co_await run_body(std::move(resolver), [] { return cmd::get_category_settings(); });
}

using Spawner = void (*)(const SharedSettings&, fw::Invocation&&);

struct Route {
    std::string_view name;
    Spawner spawn;
};

// Starts the task, handing it the settings first when it reads them.
template <auto Task, class Arg>
void spawn_task(const SharedSettings& settings, Arg&& arg) {
    if constexpr (std::is_invocable_v<decltype(Task), SharedSettings, Arg>) {
        fw::spawn(Task(settings, std::forward<Arg>(arg)));
    } else {
        fw::spawn(Task(std::forward<Arg>(arg)));
    }
}

template <auto Task>
void spawn_with_message(const SharedSettings& settings, fw::Invocation&& inv) {
    spawn_task<Task>(settings, std::move(inv));
}

// Commands without arguments never hold the message part: only the resolver moves in.
template <auto Task>
void spawn_resolver_only(const SharedSettings& settings, fw::Invocation&& inv) {
    fw::InvokeResolver resolver = std::move(inv.resolver);
    inv.message = {};
    spawn_task<Task>(settings, std::move(resolver));
}

constexpr std::array<Route, 11> kRoutes{{
    {"get_site_info", &spawn_resolver_only<handle_get_site_info>},
    {"get_mods", &spawn_with_message<handle_get_mods>},
    {"get_categories", &spawn_resolver_only<handle_get_categories>},
    {"search_mods", &spawn_with_message<handle_search_mods>},
    {"download_mod", &spawn_with_message<handle_download_mod>},
    {"select_folder", &spawn_resolver_only<handle_select_folder>},
    {"get_local_mods", &spawn_resolver_only<handle_get_local_mods>},
    {"toggle_mod_status", &spawn_with_message<handle_toggle_mod_status>},
    {"delete_mod", &spawn_with_message<handle_delete_mod>},
    {"save_category_setting", &spawn_with_message<handle_save_category_setting>},
    {"get_category_settings", &spawn_resolver_only<handle_get_category_settings>},
}};

// Routes by the exact name; an unknown one is refused at once, on the main thread.
void dispatch_command(const SharedSettings& settings, fw::Invocation inv) {
    for (const Route& route : kRoutes) {
        if (route.name == inv.message.cmd) {
            route.spawn(settings, std::move(inv));
            return;
        }
    }
    reject_text(inv.resolver, "command " + inv.message.cmd + " not found");
}

}  // namespace

fw::InvokeHandler command_handler(cmd::Settings settings) {
    auto shared = std::make_shared<const cmd::Settings>(std::move(settings));
    return [shared](fw::Invocation inv) { dispatch_command(shared, std::move(inv)); };
}

}  // namespace corvane
