// What any GTK + WebKitGTK app pays before its page can talk to it: a window, a view, a
// page from a custom scheme, one script message. Writes one line to standard error when
// the message arrives, then ends.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

const char kPage[] =
    "<!doctype html><script>webkit.messageHandlers.floor.postMessage('hi')</script>";

void on_request(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* s = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
    webkit_uri_scheme_request_finish(request, s, static_cast<gint64>(std::strlen(kPage)),
                                     "text/html");
    g_object_unref(s);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::fputs("floor: first message\n", stderr);
    _exit(0);
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr))
        return 1;
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "floor", on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
