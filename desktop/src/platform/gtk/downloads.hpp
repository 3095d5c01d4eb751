// Downloads: into the user's download folder, at the path the window's hook picks, never over
// a file or a download still running; the hook is told the end.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <set>
#include <vector>

#include "platform/gtk/gtk.hpp"

namespace taluvex::platform::gtk {

class Shell;

class Downloads {
 public:
  Downloads(Shell& shell, WebKitWebContext* context);

 private:
  static void on_started(WebKitWebContext*, WebKitDownload* download, Downloads* downloads) noexcept;
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        Downloads* downloads) noexcept;
  static void on_failed(WebKitDownload* download, GError*, Downloads* downloads) noexcept;
  static void on_finished(WebKitDownload* download, Downloads* downloads) noexcept;

  void decide_destination(WebKitDownload* download, const char* suggested_name);
  void finished(WebKitDownload* download);

  Shell& shell_;
  std::set<std::filesystem::path> destinations_;  // of the downloads running
  std::vector<Connection> connections_;
};

}  // namespace taluvex::platform::gtk
