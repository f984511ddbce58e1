// The floor of the start-up and memory benchmarks: the least a GTK 3 / WebKitGTK 4.1 program can
// do to show a page from memory. One maximized window, one web view, one private scheme that
// answers every request with a one-line page. It accepts WebDriver automation so that the
// benchmark scripts can observe it exactly as they observe the app.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr char kScheme[] = "floor";
constexpr char kPage[] = "<!DOCTYPE html><title>floor</title><p class=\"deck-card\">floor</p>\n";

void answer_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, std::strlen(kPage), "text/html");
  g_object_unref(stream);
}

WebKitWebView* the_view = nullptr;

WebKitWebView* hand_view_to_driver(WebKitAutomationSession*, gpointer) { return the_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vocanto-floor");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view_to_driver), nullptr);
}

void on_activate(GtkApplication* app, gpointer) {
  if (the_view) return;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, answer_request, nullptr, nullptr);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);

  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "is-controlled-by-automation", TRUE, nullptr));
  g_object_unref(context);

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  g_signal_connect_swapped(the_view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(the_view, "floor://page/");
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("com.vocanto.benchfloor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  char* arguments[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, arguments);
  g_object_unref(app);
  return status;
}
