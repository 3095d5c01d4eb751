/*
 * Puts the engine's downloads under the control of the window's hooks. The constructor subscribes
 * to the start event; starting() asks the download_requested hook for a destination, then either
 * cancels the download or redirects it and keeps it in running_. state_changed() takes it out
 * again once it has ended and tells download_finished. The handlers capture this, and application_
 * and hooks_ are references, so the object must stay at its address, and both must live, for as
 * long as the engine raises these events.
 */
#include "platform/windows/downloads.hpp"

#include <optional>
#include <string>
#include <system_error>

namespace taluvex::platform::windows {

Downloads::Downloads(Application& application, const WebviewHooks& hooks, ICoreWebView2* view)
    : application_(application), hooks_(hooks) {
  const Com<ICoreWebView2_4> view4 = Com<ICoreWebView2>::share(view).as<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!view4) return;
  EventRegistrationToken token{};
  view4->add_DownloadStarting(
      callback<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* arguments) {
            // Callback swallows exceptions and still reports S_OK, so without this catch a
            // throwing hook would let the download go on as the engine had planned it.
            try {
              starting(arguments);
            } catch (...) {
              arguments->put_Cancel(TRUE);
            }
          })
          .get(),
      &token);
}

void Downloads::starting(ICoreWebView2DownloadStartingEventArgs* arguments) {
  Com<ICoreWebView2DownloadOperation> operation;
  LPWSTR proposed = nullptr;
  if (!hooks_.download_requested || FAILED(arguments->get_DownloadOperation(operation.out())) || !operation ||
      FAILED(arguments->get_ResultFilePath(&proposed))) {
    arguments->put_Cancel(TRUE);
    return;
  }
  const std::filesystem::path proposed_path(proposed != nullptr ? proposed : L"");
  CoTaskMemFree(proposed);
  LPWSTR address = nullptr;
  operation->get_Uri(&address);

  DownloadRequest request;
  request.address = take_co_string(address);
  request.folder = proposed_path.parent_path();
  request.suggested_name = wide_to_utf8_replacing(proposed_path.filename().wstring());
  // Looks at running_ first, because the file of a running download may not stand at its
  // destination yet. is_symlink adds links whose target is missing, which exists() follows and
  // reports as absent.
  request.taken = [this](const std::filesystem::path& path) {
    std::error_code error;
    for (const Running& download : running_) {
      if (download.destination == path) return true;
    }
    return std::filesystem::exists(path, error) || std::filesystem::is_symlink(path, error);
  };
  const std::optional<std::filesystem::path> destination = hooks_.download_requested(application_, request);
  if (!destination) {
    arguments->put_Cancel(TRUE);
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(destination->parent_path(), error);
  if (FAILED(arguments->put_ResultFilePath(destination->c_str()))) {
    arguments->put_Cancel(TRUE);
    return;
  }
  // The program shows the file when it is done: no indicator of the engine's.
  arguments->put_Handled(TRUE);
  // The token must be filled in before the move into running_, since state_changed() needs it to
  // unsubscribe.
  Running download{operation, {}, *destination};
  operation->add_StateChanged(
      callback<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler>(
          [this](ICoreWebView2DownloadOperation* changed, IUnknown*) { state_changed(changed); })
          .get(),
      &download.token);
  running_.push_back(std::move(download));
}

void Downloads::state_changed(ICoreWebView2DownloadOperation* operation) {
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (FAILED(operation->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  DownloadEnd end;
  LPWSTR address = nullptr;
  operation->get_Uri(&address);
  end.address = take_co_string(address);
  LPWSTR path = nullptr;
  if (SUCCEEDED(operation->get_ResultFilePath(&path)) && path != nullptr) {
    end.path = std::filesystem::path(path);
    CoTaskMemFree(path);
  }
  end.success = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
  // An interrupted download that the engine could resume is over for the program all the same.
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->operation.get() == operation) {
      it->operation->remove_StateChanged(it->token);
      running_.erase(it);
      break;
    }
  }
  // The entry is erased by now, so running_ no longer makes this path count as taken while the
  // hook runs.
  if (hooks_.download_finished) hooks_.download_finished(application_, end);
}

}  // namespace taluvex::platform::windows
