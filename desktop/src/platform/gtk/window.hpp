// A window holding one webview, and the webview's hooks as the engine's signals call them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk.hpp"
#include "platform/platform.hpp"

namespace taluvex::platform::gtk {

class Shell;

class Window final : public WebviewWindow {
 public:
  Window(Shell& shell, const WindowSettings& settings, WebKitWebContext* context);
  ~Window() override;

  void navigate(const std::string& address) override;
  void evaluate_script(const std::string& script) override;
  void reload() override;
  void set_zoom(double factor) override;
  void restore() override;
  void show() override;
  void focus() override;

  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  const WebviewHooks& hooks() const { return hooks_; }
  void set_menu(const MenuBar& menu);

 private:
  // Requests are queued, and dropped once the window has closed.
  void when_open(std::function<void(Window&)> request);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, Window* window) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, Window* window) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Window* window) noexcept;
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*,
                                 Window* window) noexcept;
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        Window* window) noexcept;
  static void on_active_changed(GObject*, GParamSpec*, Window* window) noexcept;
  static void on_destroy(GtkWidget*, Window* window) noexcept;

  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void load_changed(WebKitLoadEvent event);
  bool main_frame_hand_out(const char* address);
  void forget_frames_hand_outs();
  void follow_user_navigation(WebKitNavigationAction* action, const std::string& address);
  bool take_user_navigation(const char* address);

  Shell& shell_;
  std::string label_;
  WebviewHooks hooks_;
  GtkWindow* window_ = nullptr;
  GtkWidget* menu_slot_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int inner_width_ = 0;
  int inner_height_ = 0;
  bool open_ = true;
  // The navigations to hand to the system, each let through until the main frame shows it is
  // its own, by address: a frame's, decided at the same moment, cannot take the place of the
  // main frame's. Each keeps the count of main-frame loads started before it was decided. Then
  // the one handed out, whose later load events are not told.
  std::map<std::string, unsigned long> pending_hand_outs_;
  unsigned long main_frame_loads_ = 0;
  std::optional<std::string> handed_out_;
  // The address a user's action (a click, a key press) last asked for, followed through its
  // redirects, until the main frame's load first reports it.
  std::optional<std::string> user_navigation_;
  std::vector<Connection> connections_;
};

}  // namespace taluvex::platform::gtk
