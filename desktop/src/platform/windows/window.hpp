// A top-level window holding one webview, and the webview's hooks as the engine's events call
// them.
#pragma once

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/downloads.hpp"
#include "platform/windows/webview_rules.hpp"

namespace taluvex::platform::windows {

class Shell;

// A script of the main frame's documents as the engine is given it: it runs in every frame.
std::string main_frame_only(const std::string& script);

class Window final : public WebviewWindow {
 public:
  // The window shows at once; the webview comes when the engine has made it. Throws
  // std::runtime_error when the window cannot be made; an engine failure later is a start
  // failure of the shell.
  Window(Shell& shell, const WindowSettings& settings, ICoreWebView2Environment* environment);
  ~Window() override;

  void navigate(const std::string& address) override;
  void evaluate_script(const std::string& script) override;
  void reload() override;
  void set_zoom(double factor) override;
  void restore() override;
  void show() override;
  void focus() override;

  const std::string& label() const { return label_; }
  HWND handle() const { return window_.get(); }
  const WebviewHooks& hooks() const { return hooks_; }
  // Takes the menu over; the client area keeps its size unless the taller window no longer fits
  // the screen.
  void set_menu(HMENU menu);
  // An editing command on the focused web content, through its own shortcut.
  void edit(EditingCommand command);
  // Makes the webview in `environment`: at start, and again once the engine's browser process
  // ended (`recovering`: the page comes back as after its own process's end).
  void attach(ICoreWebView2Environment* environment, bool recovering);
  // Closes the webview and lets go of the engine, so that the engine writes its data out; the
  // window stays.
  void close_webview();

 private:
  struct Destroy {
    void operator()(HWND window) const noexcept { DestroyWindow(window); }
  };
  struct DeleteBrush {
    void operator()(HBRUSH brush) const noexcept { DeleteObject(brush); }
  };
  struct DeleteIcon {
    void operator()(HICON icon) const noexcept { DestroyIcon(icon); }
  };

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) noexcept;
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l);

  // Requests wait for the webview, and are dropped once the window has closed.
  void when_ready(std::function<void(Window&)> request);
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  void configure_settings();
  void add_local_origin_filter();
  void detach();
  void webview_ready();
  void fit_client_area(int width, int height);
  void place_on_screen(int width, int height);
  void resize_webview();
  void load_icons();

  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* arguments);
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* arguments);
  void navigate_now(const std::string& address);
  void send_editing_keys(EditingCommand command);
  void new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* arguments);
  void accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* arguments);
  void process_failed(ICoreWebView2ProcessFailedEventArgs* arguments);

  Shell& shell_;
  std::string label_;
  WebviewHooks hooks_;
  std::string first_address_;
  std::string initialization_script_;
  Colour background_;
  int width_, height_, min_width_, min_height_;
  std::unique_ptr<std::remove_pointer_t<HBRUSH>, DeleteBrush> brush_;
  std::unique_ptr<std::remove_pointer_t<HICON>, DeleteIcon> icon_, small_icon_;
  std::unique_ptr<std::remove_pointer_t<HWND>, Destroy> window_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::unique_ptr<Downloads> downloads_;
  std::vector<std::function<void(Window&)>> waiting_;
  bool ready_ = false;
  bool open_ = true;
  bool recovering_ = false;
  bool webview_focused_ = false;
  // The navigations the hook let through, by the engine's id, with their latest address.
  std::map<UINT64, std::string> navigations_;
  UserMarks user_marks_;
};

}  // namespace taluvex::platform::windows
