/*
 * Follows each download of the web context from its start to its end. The start connects three
 * handlers to the download: one settles the destination through the window's hook, one marks a
 * failure, and one reports the end to a hook. The set of destinations in use links the first to
 * the last: a path enters it when chosen and leaves it when the download finishes, so two running
 * downloads are not given the same file unnoticed.
 */
#include "platform/gtk/downloads.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "platform/gtk/application.hpp"
#include "platform/gtk/window.hpp"

namespace taluvex::platform::gtk {
namespace {

// Accepts both a file: URI, which is decoded, and a plain path, which is kept as it is; null gives
// an empty path.
std::filesystem::path path_of(const char* destination) {
  if (destination == nullptr) return {};
  const std::string_view text(destination);
  if (text.starts_with("file:")) return take_string(g_filename_from_uri(destination, nullptr, nullptr));
  return text;
}

// The desktop may have no download folder configured, in which case GLib returns null and
// "Downloads" in the home directory is used.
std::filesystem::path download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return special != nullptr ? std::filesystem::path(special)
                            : std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace

Downloads::Downloads(Shell& shell, WebKitWebContext* context) : shell_(shell) {
  connections_.push_back(connect(context, "download-started", &on_started, this));
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, Downloads* downloads) noexcept {
  or_nothing([&] {
    // The connections of downloads already gone go first.
    std::erase_if(downloads->connections_, [](const Connection& connection) { return connection.ended(); });
    downloads->connections_.push_back(
        connect(download, "decide-destination", &on_decide_destination, downloads));
    downloads->connections_.push_back(connect(download, "failed", &on_failed, downloads));
    downloads->connections_.push_back(connect(download, "finished", &on_finished, downloads));
  });
}

// An exception must not cross into the C caller, so it cancels the download instead. TRUE tells
// the engine that the decision was handled here.
gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                          Downloads* downloads) noexcept {
  try {
    downloads->decide_destination(download, suggested_name);
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void Downloads::decide_destination(WebKitDownload* download, const char* suggested_name) {
  Window* window = shell_.window_of(webkit_download_get_web_view(download));
  if (window == nullptr || !window->hooks().download_requested) {
    webkit_download_cancel(download);
    return;
  }
  DownloadRequest request;
  request.address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  request.folder = download_folder();
  request.suggested_name = suggested_name != nullptr ? suggested_name : "";
  // is_symlink catches a dangling link, which exists() follows and reports as absent. The
  // error_code overloads keep file system errors from throwing.
  request.taken = [this](const std::filesystem::path& path) {
    std::error_code error;
    return destinations_.contains(path) || std::filesystem::exists(path, error) ||
           std::filesystem::is_symlink(path, error);
  };
  // The folder is created before the hook runs, so the hook can count on it when it picks a path.
  g_mkdir_with_parents(request.folder.c_str(), 0700);
  const std::optional<std::filesystem::path> destination =
      window->hooks().download_requested(shell_, request);
  if (!destination) {
    webkit_download_cancel(download);
    return;
  }
  const std::string uri = take_string(g_filename_to_uri(destination->c_str(), nullptr, nullptr));
  if (uri.empty()) {
    webkit_download_cancel(download);
    return;
  }
  // Recorded before the download proceeds, so that the next request's taken() sees this path even
  // while no file exists there yet.
  destinations_.insert(*destination);
  webkit_download_set_destination(download, uri.c_str());
}

// WebKit emits "finished" after "failed" too, cancellation included, so the failure is left as a
// mark on the download object for finished() to read.
void Downloads::on_failed(WebKitDownload* download, GError*, Downloads*) noexcept {
  g_object_set_data(as<GObject>(download), "taluvex-failed", GINT_TO_POINTER(1));
}

void Downloads::on_finished(WebKitDownload* download, Downloads* downloads) noexcept {
  or_nothing([&] { downloads->finished(download); });
}

void Downloads::finished(WebKitDownload* download) {
  DownloadEnd end;
  end.address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // A download cancelled before a destination was set has none: the path then stays unset and
  // there is nothing to release.
  if (const char* destination = webkit_download_get_destination(download)) {
    end.path = path_of(destination);
    destinations_.erase(*end.path);
  }
  end.success = g_object_get_data(as<GObject>(download), "taluvex-failed") == nullptr;
  Window* window = shell_.window_of(webkit_download_get_web_view(download));
  // The window that started the download may have closed meanwhile; the first window's hook is
  // told instead, and with no window open nobody is.
  if (Window* target = window != nullptr ? window : shell_.first_window()) {
    if (target->hooks().download_finished) target->hooks().download_finished(shell_, end);
  }
}

}  // namespace taluvex::platform::gtk
