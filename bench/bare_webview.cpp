// The engine's floor: a plain WebKitGTK window loading one page, nothing else. Prints
// "shown N" when the window is shown and "ready N" when a page has loaded, in milliseconds
// since the process started.
// Usage: bare_webview URL
//        bare_webview --start-screen FILE URL: opens the start screen page FILE first, told to
//        go on to URL, as the app's start screen is (the page decides when).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launch_clock.h"

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("ready %lld\n", bench::ms_since_launch());
  std::fflush(stdout);
}

// The start screen goes on to the address in __VESPERIA_START__; a URL has no quote to escape.
void tell_start_screen(WebKitWebView* view, const char* url) {
  const std::string source = "window.__VESPERIA_START__ = \"" + std::string(url) + "\";";
  auto* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  const bool start_screen = argc == 4 && std::strcmp(argv[1], "--start-screen") == 0;
  if ((argc != 2 && !start_screen) || !gtk_init_check(nullptr, nullptr)) return 2;
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  auto* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("shown %lld\n", bench::ms_since_launch());
  std::fflush(stdout);
  if (start_screen) {
    tell_start_screen(WEBKIT_WEB_VIEW(view), argv[3]);
    gchar* page = g_filename_to_uri(argv[2], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
    g_free(page);
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  }
  gtk_main();
  return 0;
}
