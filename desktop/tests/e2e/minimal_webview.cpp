// The floor of the window benchmark: the least a GTK + WebKitGTK program does to show one page
// (a window of the same size, the engine's sandbox on, a certificate trusted for the test site).
// Usage: minimal_webview URL [CERTIFICATE HOST]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s URL [CERTIFICATE HOST]\n", argv[0]);
    return 2;
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) return 1;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (argc == 4) {
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], nullptr)) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[3]);
      g_object_unref(certificate);
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(reinterpret_cast<GtkWindow*>(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(reinterpret_cast<GtkContainer*>(window), view);
  g_signal_connect_data(window, "destroy", reinterpret_cast<GCallback>(gtk_main_quit), nullptr, nullptr,
                        static_cast<GConnectFlags>(0));
  webkit_web_view_load_uri(reinterpret_cast<WebKitWebView*>(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
