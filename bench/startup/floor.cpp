// The floor of the start-up benchmark: a bare GTK 3 + WebKitGTK 4.1 window, the same size
// as the app's, that loads a one-line page from a custom scheme. It lets WebKit's WebDriver
// drive it exactly as the app does (CORVANE_AUTOMATION=1), so both are timed the same way,
// from exec to a paint of the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kPage[] = "<!doctype html><html><body><p id=\"floor\">floor</p></body></html>";

WebKitWebView* g_view = nullptr;

void answer(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
    webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(std::strlen(kPage)),
                                     "text/html");
    g_object_unref(body);
}

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer) {
    WebKitWebView* view = g_view;
    g_view = nullptr;  // one session, one view
    return view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "floor");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* automation = std::getenv("CORVANE_AUTOMATION");
    const bool automated = automation && std::strcmp(automation, "1") == 0;

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", answer, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "is-controlled-by-automation", automated ? TRUE : FALSE,
                                          nullptr));
    g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(g_view, "floor://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
