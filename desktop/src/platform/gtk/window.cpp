#include "platform/gtk/window.hpp"

#include <cstdio>
#include <utility>

#include "platform/gtk/application.hpp"
#include "platform/gtk/menu_bar.hpp"

extern "C" void taluvex_icones_register_resource(void);

namespace taluvex::platform::gtk {

Window::Window(Shell& shell, const WindowSettings& settings, WebKitWebContext* context)
    : shell_(shell),
      label_(settings.label),
      hooks_(settings.hooks),
      inner_width_(settings.width),
      inner_height_(settings.height) {
  window_ = as<GtkWindow>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The application runs while a window is open, and ends with the last one.
  g_application_hold(shell.application());
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);

  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02X%02X%02X", settings.background.red, settings.background.green,
                settings.background.blue);
  const Object<GtkCssProvider> style = adopt(gtk_css_provider_new());
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(style.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(as<GtkWidget>(window_)),
                                 as<GtkStyleProvider>(style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  static const bool icons_registered = (taluvex_icones_register_resource(), true);
  static_cast<void>(icons_registered);
  GList* icons = nullptr;
  for (const char* size : {"32x32", "128x128", "256x256"}) {
    const std::string path = std::string("/com/taluvex/desktop/icons/") + size + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
      icons = g_list_append(icons, icon);
  }
  gtk_window_set_icon_list(window_, icons);
  g_list_free_full(icons, g_object_unref);

  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_slot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(as<GtkBox>(layout), menu_slot_, FALSE, FALSE, 0);

  const Object<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  if (!settings.initialization_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(settings.initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  view_ = as<WebKitWebView>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content.get(), nullptr));
  const GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                           settings.background.blue / 255.0, settings.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  // The sizes are the web content's: the menu bar, inside the window here, comes on top.
  gtk_widget_set_size_request(as<GtkWidget>(view_), settings.min_width, settings.min_height);
  gtk_box_pack_start(as<GtkBox>(layout), as<GtkWidget>(view_), TRUE, TRUE, 0);
  gtk_container_add(as<GtkContainer>(window_), layout);

  connections_.push_back(connect(view_, "decide-policy", &on_decide_policy, this));
  connections_.push_back(connect(view_, "create", &on_create, this));
  connections_.push_back(connect(view_, "load-changed", &on_load_changed, this));
  connections_.push_back(connect(view_, "load-failed", &on_load_failed, this));
  connections_.push_back(connect(view_, "web-process-terminated", &on_web_process_terminated, this));
  connections_.push_back(connect(window_, "notify::is-active", &on_active_changed, this));
  connections_.push_back(connect(window_, "destroy", &on_destroy, this));

  webkit_web_view_load_uri(view_, settings.address.c_str());
  gtk_widget_show_all(as<GtkWidget>(window_));
}

Window::~Window() {
  connections_.clear();
  if (open_) {
    open_ = false;
    gtk_widget_destroy(as<GtkWidget>(window_));
  }
}

void Window::when_open(std::function<void(Window&)> request) {
  post([this, request = std::move(request)] {
    if (open_) request(*this);
  });
}

void Window::navigate(const std::string& address) {
  when_open([address](Window& window) { webkit_web_view_load_uri(window.view_, address.c_str()); });
}

void Window::evaluate_script(const std::string& script) {
  when_open([script](Window& window) {
    webkit_web_view_evaluate_javascript(window.view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

void Window::reload() {
  when_open([](Window& window) { webkit_web_view_reload(window.view_); });
}

void Window::set_zoom(double factor) {
  when_open([factor](Window& window) { webkit_web_view_set_zoom_level(window.view_, factor); });
}

void Window::restore() {
  when_open([](Window& window) { gtk_window_deiconify(window.window_); });
}

void Window::show() {
  when_open([](Window& window) { gtk_widget_show(as<GtkWidget>(window.window_)); });
}

void Window::focus() {
  when_open([](Window& window) { gtk_window_present_with_time(window.window_, GDK_CURRENT_TIME); });
}

void Window::set_menu(const MenuBar& menu) {
  install_menu_bar(window_, menu_slot_, view_, menu,
                   [this](const std::string& id) { shell_.menu_item_chosen(id); });
  int bar_height = 0;
  gtk_widget_get_preferred_height(menu_slot_, nullptr, &bar_height);
  gtk_window_resize(window_, inner_width_, inner_height_ + bar_height);
}

// --- The hooks. A navigation that cannot be judged is refused; any other hook that fails has
// no effect.

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, Window* window) noexcept {
  try {
    return window->decide_policy(decision, type) ? TRUE : FALSE;
  } catch (...) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

// True when the decision was taken here, false to leave it to the engine.
bool Window::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = as<WebKitResponsePolicyDecision>(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) != 0 &&
        main_frame_hand_out(
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)))) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
    return false;  // the engine's own choice: a download for what it cannot show
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(as<WebKitNavigationPolicyDecision>(decision));
  const std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    or_nothing([&] {
      if (hooks_.new_window)
        hooks_.new_window(shell_, address, webkit_navigation_action_is_user_gesture(action) != FALSE);
    });
    webkit_policy_decision_ignore(decision);
    return true;
  }
  switch (hooks_.navigation ? hooks_.navigation(address) : NavigationDecision::show) {
    case NavigationDecision::show:
      follow_user_navigation(action, address);
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::hand_to_system:
      // Decisions come for every frame alike: what leaves for the system waits for the main
      // frame's own load of it (main_frame_hand_out); in a frame it just fails there.
      pending_hand_outs_.insert_or_assign(address, main_frame_loads_);
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return true;
}

// A redirect carries the gesture of the load it redirects: the user's navigation moves on to
// its new address, and a redirect of a load no user started arms nothing.
void Window::follow_user_navigation(WebKitNavigationAction* action, const std::string& address) {
  const bool gesture = webkit_navigation_action_is_user_gesture(action) != 0;
  if (webkit_navigation_action_is_redirect(action) != 0) {
    if (gesture && user_navigation_) user_navigation_ = address;
  } else if (gesture) {
    user_navigation_ = address;
  } else if (user_navigation_ == address) {
    user_navigation_.reset();  // asked again, by the page itself this time
  }
}

// Whether this report of the main frame's load is the first to show what the user's action
// asked for. The engine reports a load's start under the page it leaves, and a failed load's
// error page under the address that failed, so the match is by address, and once: the other
// reports of that load, and its error page, are no user's doing.
bool Window::take_user_navigation(const char* address) {
  if (user_navigation_ != address) return false;
  user_navigation_.reset();
  return true;
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction* action, Window* window) noexcept {
  or_nothing([&] {
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (window->hooks_.new_window && address != nullptr) {
      window->hooks_.new_window(window->shell_, address,
                                webkit_navigation_action_is_user_gesture(action) != FALSE);
    }
  });
  return nullptr;
}

// The main frame is loading `address`, which the navigation hook hands to the system: it does
// so now, and the load stops where it is.
bool Window::main_frame_hand_out(const char* address) {
  if (address == nullptr) return false;
  const auto pending = pending_hand_outs_.find(address);
  if (pending == pending_hand_outs_.end()) return false;
  pending_hand_outs_.erase(pending);
  handed_out_ = address;
  or_nothing([&] {
    if (hooks_.hand_to_system) hooks_.hand_to_system(shell_, address);
  });
  return true;
}

// A document of the main frame commits: what was decided before its load started was either
// that load or a frame's of the page it replaces, and no load of the main frame is left to
// claim it. What was decided since (the main frame's next navigation) stays.
void Window::forget_frames_hand_outs() {
  std::erase_if(pending_hand_outs_,
                [this](const auto& pending) { return pending.second < main_frame_loads_; });
}

gboolean Window::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*,
                                Window* window) noexcept {
  // No error page for what went to the system: the page stays as it was.
  return or_fallback(false,
                     [&] {
                       return window->main_frame_hand_out(address) ||
                              (address != nullptr && window->handed_out_ == std::string_view(address));
                     })
             ? TRUE
             : FALSE;
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, Window* window) noexcept {
  or_nothing([&] { window->load_changed(event); });
}

void Window::load_changed(WebKitLoadEvent event) {
  const char* address = webkit_web_view_get_uri(view_);
  if (address == nullptr) return;
  if (event == WEBKIT_LOAD_STARTED) ++main_frame_loads_;
  if (event == WEBKIT_LOAD_COMMITTED) forget_frames_hand_outs();
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    if (main_frame_hand_out(address)) {
      webkit_web_view_stop_loading(view_);
      return;
    }
    if (handed_out_ != address) handed_out_.reset();
  }
  if (handed_out_ == address || !hooks_.page_load || event == WEBKIT_LOAD_COMMITTED) return;
  const bool user_started = take_user_navigation(address);
  hooks_.page_load(shell_, *this, address,
                   event == WEBKIT_LOAD_FINISHED ? PageLoad::finished : PageLoad::started, user_started);
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       Window* window) noexcept {
  // Ended on purpose by this program: nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  or_nothing([window] {
    window->pending_hand_outs_.clear();
    window->handed_out_.reset();
    window->user_navigation_.reset();
    if (window->hooks_.web_process_ended) window->hooks_.web_process_ended(window->shell_);
  });
}

void Window::on_active_changed(GObject*, GParamSpec*, Window* window) noexcept {
  or_nothing([window] {
    window->shell_.window_event(*window, gtk_window_is_active(window->window_) != 0
                                             ? WindowEvent::focus_gained
                                             : WindowEvent::focus_lost);
  });
}

void Window::on_destroy(GtkWidget*, Window* window) noexcept {
  // Destroyed by its own destructor (the shell clearing its windows): nothing to move.
  if (!window->open_) return;
  window->open_ = false;
  g_application_release(window->shell_.application());
  or_nothing([window] { window->shell_.window_closed(*window); });
}

}  // namespace taluvex::platform::gtk
