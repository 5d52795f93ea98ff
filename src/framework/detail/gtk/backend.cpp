// The GTK 3 + WebKitGTK 4.1 backend. Everything here runs on the main thread, the one
// that called Builder::run, except GtkPlatform::post.
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/detail/app_origin.hpp"
#include "framework/detail/asset_request.hpp"
#include "framework/detail/navigation.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/detail/page_scripts.hpp"
#include "framework/runtime.hpp"

namespace corvane::fw {
namespace {

struct Window {
    std::string label;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
};

class GtkPlatform final : public Platform {
  public:
    void post(std::function<void()> task) override {
        using Task = std::function<void()>;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<Task*>(p))();
                return G_SOURCE_REMOVE;
            },
            new Task(std::move(task)), [](gpointer p) { delete static_cast<Task*>(p); });
    }

    void evaluate_script(const std::string& label, const std::string& script) override {
        if (WebKitWebView* v = view(label))
            webkit_web_view_evaluate_javascript(v, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    }

    // The texts go to WebKit as GVariant strings over our own buffers, without a copy
    // of ours; WebKit hands them to the function as JavaScript strings.
    void call_function(const std::string& label, const std::string& body,
                       std::vector<TextArgument> args, std::function<void()> done) override {
        WebKitWebView* v = view(label);
        if (!v) {
            done();
            return;
        }
        GVariantBuilder dict;
        g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
        for (TextArgument& arg : args) {
            auto* text = new std::string(std::move(arg.text));
            // A std::string keeps a NUL after its last byte: the serialised form of a
            // GVariant string.
            GVariant* value = g_variant_new_from_data(
                G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
                [](gpointer p) { delete static_cast<std::string*>(p); }, text);
            g_variant_builder_add(&dict, "{sv}", arg.name.c_str(), value);
        }
        GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&dict));
        using Done = std::function<void()>;
        // WebKit reports back when the page has run the call, or has failed to (the page
        // went away, its process ended), so `done` always runs.
        webkit_web_view_call_async_javascript_function(
            v, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer p) {
                std::unique_ptr<Done> finished(static_cast<Done*>(p));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value)
                    g_object_unref(value);
                if (error)
                    g_error_free(error);
                (*finished)();
            },
            new Done(std::move(done)));
        g_variant_unref(arguments);
    }

    std::string current_url(const std::string& label) override {
        WebKitWebView* v = view(label);
        const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
        return uri ? uri : "";
    }

    void show_folder_dialog(const std::string& title,
                            std::function<void(std::optional<std::string>)> done) override {
        using Done = std::function<void(std::optional<std::string>)>;
        // No parent and not modal: the window and its page stay usable meanwhile.
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                std::optional<std::string> path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                        path = std::string(name);
                        g_free(name);
                    }
                }
                (*static_cast<Done*>(p))(std::move(path));
                g_object_unref(d);
            }),
            new Done(std::move(done)), [](gpointer p, GClosure*) { delete static_cast<Done*>(p); },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void open_external(const std::string& url) override {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
            std::fprintf(stderr, "corvane: could not hand a link to the browser: %s\n",
                         err ? err->message : "unknown error");
            if (err)
                g_error_free(err);
        }
    }

    WebKitWebView* view(const std::string& label) const {
        for (const auto& w : windows)
            if (w.label == label)
                return w.view;
        return nullptr;
    }

    std::vector<Window> windows;
};

// Lives until the process ends: the process exits from the event loop.
struct App {
    AppContext context;
    std::shared_ptr<GtkPlatform> platform;
    std::shared_ptr<PageBridge> bridge;
    bool automation = false;
    bool view_handed_to_automation = false;
    bool without_gl = false;
    int open_windows = 0;
};

struct WindowContext {
    App* app;
    std::string label;
    GtkWidget* widget;
    WebKitWebView* view;
};

[[noreturn]] void end_process() {
    // Nothing runs at exit but the one cleanup the app asked for: no handlers, no
    // destructors, no joins.
    run_exit_cleanup();
    std::fflush(stdout);
    _exit(0);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    Expected<AssetResponse> asset =
        answer_asset_request(webkit_uri_scheme_request_get_uri(request), app->context.assets);
    if (!asset) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     asset->mime_type.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* win = static_cast<WindowContext*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        win->app->bridge->on_message(win->label, "");
        return;
    }
    char* text = jsc_value_to_string(value);
    win->app->bridge->on_message(win->label, text ? text : "");
    g_free(text);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* win = static_cast<WindowContext*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    switch (navigation_policy(url, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
        case NavigationPolicy::allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationPolicy::open_external:
            webkit_policy_decision_ignore(decision);
            win->app->platform->open_external(url);
            break;
        case NavigationPolicy::refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* win = static_cast<WindowContext*>(data);
    // A new document has replaced the old one: its subscriptions went with it.
    if (event == WEBKIT_LOAD_COMMITTED)
        win->app->bridge->on_page_load(win->label);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    // The driver gets our one view, once; it may not open others.
    if (app->view_handed_to_automation || app->platform->windows.empty())
        return nullptr;
    app->view_handed_to_automation = true;
    return app->platform->windows.front().view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "corvane");
    webkit_application_info_set_version(info, app->context.package.version_major,
                                        app->context.package.version_minor,
                                        app->context.package.version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

void set_icon(GtkWindow* window, const Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
        return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
}

Status make_profile_dir(const char* base, const std::string& identifier, std::string& out) {
    char* dir = g_build_filename(base, identifier.c_str(), nullptr);
    out = dir;
    g_free(dir);
    if (g_mkdir_with_parents(out.c_str(), 0700) != 0)
        return fail("cannot create the webview profile folder " + out + ": " +
                    std::strerror(errno));
    return ok();
}

void trust_certificates(WebKitWebContext* context, const std::vector<TrustedCertificate>& certs) {
    for (const TrustedCertificate& trusted : certs) {
        GError* err = nullptr;
        GTlsCertificate* cert = g_tls_certificate_new_from_file(trusted.file.c_str(), &err);
        if (!cert) {
            std::fprintf(stderr,
                         "corvane: the certificate for %s was not loaded for the view: %s\n",
                         trusted.host.c_str(), err ? err->message : "unknown error");
            if (err)
                g_error_free(err);
            continue;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, cert, trusted.host.c_str());
        g_object_unref(cert);
    }
}

// Without a GPU render node, GL here is Mesa's software rasteriser, and WebKit's GL work
// through it costs more than the same work on the CPU. Measured on a VM without a GPU:
// - Skia's GPU painting brought the first painted mod card about a second later than its
//   CPU painting, and made each progress repaint dearer;
// - the GL compositor spent 300 to 500 ms of the first second compiling shaders in LLVM:
//   without it the first card was painted 300 to 400 ms sooner, and a turning progress
//   ring cost the web process 0.1 instead of 1.1 CPU-seconds per second.
// So such a machine paints on the CPU and composites without GL. A choice the user made
// with WebKit's painting variable stands, and then both are left to WebKit.
bool paint_without_gl() {
    if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"))
        return false;
    bool render_node = false;
    if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir))
            render_node = render_node || g_str_has_prefix(name, "renderD");
        g_dir_close(dir);
    }
    return !render_node;
}

// The page's message handler and its document-start script; none when the handler
// cannot be registered.
WebKitUserContentManager* make_content_manager(const std::string& entry) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler(content, "corvane")) {
        g_object_unref(content);
        return nullptr;
    }
    // Only our own top frame gets the entry point and with it the key.
    const std::string own_pages = std::string(kAppOrigin) + "/*";
    const gchar* allow_list[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(entry.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

// A top-level window as the configuration has it, not shown yet.
GtkWidget* make_window(const WindowConfig& cfg, const Icon& icon) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget)
        return nullptr;
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, cfg.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    gtk_window_set_resizable(window, cfg.resizable);
    gtk_window_set_decorated(window, cfg.decorations);
    gtk_window_set_deletable(window, cfg.closable);
    gtk_window_set_keep_above(window, cfg.always_on_top);
    gtk_window_set_focus_on_map(window, cfg.focused);
    if (cfg.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_icon(window, icon);
    return widget;
}

void connect_window_signals(WindowContext* win, WebKitUserContentManager* content,
                            bool automation) {
    g_signal_connect(content, "script-message-received::corvane", G_CALLBACK(on_script_message),
                     win);
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), win);
    g_signal_connect(win->view, "load-changed", G_CALLBACK(on_load_changed), win);
    g_signal_connect(win->widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* w = static_cast<WindowContext*>(p);
                         if (--w->app->open_windows == 0)
                             end_process();
                     }),
                     win);
    if (automation) {
        // Ending a WebDriver session closes the view; the window goes with it.
        g_signal_connect(win->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                             gtk_widget_destroy(static_cast<WindowContext*>(p)->widget);
                         }),
                         win);
    }
}

// The configured page, resolved against the app's own origin.
std::string page_address(std::string page) {
    while (!page.empty() && page.front() == '/')
        page.erase(0, 1);
    return std::string(kAppOrigin) + "/" + page;
}

void show_window(GtkWidget* widget, const WindowConfig& cfg) {
    if (!cfg.visible)
        return;
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_widget_show_all(widget);
    if (cfg.maximized)
        gtk_window_maximize(window);
    if (cfg.fullscreen)
        gtk_window_fullscreen(window);
    if (cfg.focused)
        gtk_window_present(window);
}

Status create_window(App& app, WebKitWebContext* context, const std::string& invoke_key,
                     const WindowConfig& cfg) {
    WebKitUserContentManager* content =
        make_content_manager(page_entry_script(invoke_key, app.context.page_settings));
    if (!content)
        return fail("cannot register the page's message handler");
    // is-controlled-by-automation can only be given at construction.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", app.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);  // the view holds it from here on
    if (!view)
        return fail("cannot create the webview");
    if (app.without_gl)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* widget = make_window(cfg, app.context.default_icon);
    if (!widget)
        return fail("cannot create the window");
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

    auto* win = new WindowContext{&app, cfg.label, widget, view};
    app.platform->windows.push_back({cfg.label, widget, view});
    ++app.open_windows;
    connect_window_signals(win, content, app.automation);

    webkit_web_view_load_uri(view, page_address(cfg.url).c_str());
    show_window(widget, cfg);
    return ok();
}

}  // namespace

Status Builder::run(AppContext context) {
    g_set_prgname("corvane");
    // No argv: the toolkit must not act on the command line, which the system ignores.
    if (!gtk_init_check(nullptr, nullptr))
        return fail("cannot open a display for the window");

    auto* app = new App{};
    app->context = std::move(context);
    app->automation = app->context.automation;
    // A driven app must not outlive its driver.
    if (app->automation)
        prctl(PR_SET_PDEATHSIG, SIGTERM);

    app->platform = std::make_shared<GtkPlatform>();
    app->bridge = std::make_shared<PageBridge>(app->platform, invoke_key_, handler_);

    // Before the web process starts, which inherits the variable.
    app->without_gl = paint_without_gl();
    if (app->without_gl)
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    std::string data_dir, cache_dir;
    if (Status s =
            make_profile_dir(g_get_user_data_dir(), app->context.config.identifier, data_dir);
        !s)
        return s;
    if (Status s =
            make_profile_dir(g_get_user_cache_dir(), app->context.config.identifier, cache_dir);
        !s)
        return s;
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!web_context)
        return fail("cannot create the web context");

    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, app,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure: the page is a secure context. CORS-enabled: its module script and
    // stylesheet are fetched in CORS mode (crossorigin).
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    trust_certificates(web_context, app->context.trusted_certificates);

    if (app->automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), app);
    }

    for (const WindowConfig& cfg : app->context.config.windows) {
        if (Status s = create_window(*app, web_context, invoke_key_, cfg); !s)
            return s;
    }
    if (app->open_windows == 0)
        return fail("the configuration has no window");

    gtk_main();
    end_process();
}

}  // namespace corvane::fw
