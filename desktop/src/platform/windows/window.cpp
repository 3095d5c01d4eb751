/*
 * Runs a top-level window and the webview inside it on the shell's event loop. The constructor
 * shows the window and asks the engine for a controller; controller_created then connects the
 * event handlers, and webview_ready starts the first page after the bridge script is installed.
 * Requests that need the webview pass through when_ready and gather in waiting_ until ready_ is
 * set. Navigation events go through user_marks_ and the hooks, with navigations_ linking a start
 * to its completion by the engine's id. When the browser process ends, detach drops the webview,
 * and attach can begin again with a new environment.
 */
#include "platform/windows/window.hpp"

#include <stdexcept>
#include <utility>

#include "platform/window_placement.hpp"
#include "platform/windows/application.hpp"
#include "platform/windows/certificate.hpp"
#include "platform/windows/local_origin.hpp"
#include "platform/windows/menu_bar.hpp"
#include "platform/windows/shell.hpp"

namespace taluvex::platform::windows {
namespace {

// The executable's own application icon.
constexpr WORD application_icon = 32512;

// Used both to create the window and to compute its outer size: if the two differed, client areas
// would come out wrong.
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_extended_style = 0;

// Logical pixels are counted at 96 per inch, so 800 at 144 dpi gives 800 * 144 / 96 = 1200. MulDiv
// rounds to the nearest integer and keeps the product in 64 bits.
int scaled(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The outer size of a window whose client area is `width` by `height` logical pixels.
SIZE outer_size(HWND window, int width, int height) {
  const UINT dpi = GetDpiForWindow(window);
  RECT rectangle{0, 0, scaled(width, dpi), scaled(height, dpi)};
  // The menu bar's height counts as soon as the window has a menu, so the same client size gives a
  // taller result after set_menu than before.
  AdjustWindowRectExForDpi(&rectangle, window_style, GetMenu(window) != nullptr ? TRUE : FALSE,
                           window_extended_style, dpi);
  return {rectangle.right - rectangle.left, rectangle.bottom - rectangle.top};
}

void register_window_class(WNDPROC procedure) {
  // The static initializer runs on the first call alone, because a class name can be registered
  // just once per module. Later windows reuse the outcome, and a failure is remembered too, so
  // each later call throws again.
  static const bool registered = [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = main_window_class;
    return RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) throw std::runtime_error("the window class cannot be registered");
}

// Wraps the function in a COM handler and passes it to one of the view's add_ methods. The engine
// holds its own reference, so the local wrapper may go when the call returns. The callers here
// ignore the token: their handlers stay for the life of the view.
template <typename Interface, const IID& interface_id, typename Function>
EventRegistrationToken listen(Function&& function,
                              HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Interface*,
                                                                              EventRegistrationToken*),
                              ICoreWebView2* view) {
  EventRegistrationToken token{};
  (view->*add)(callback<Interface, interface_id>(std::forward<Function>(function)).get(), &token);
  return token;
}

}  // namespace

std::string main_frame_only(const std::string& script) {
  // The engine runs a document-creation script in every frame; comparing the window proxies
  // is allowed across origins.
  return script.empty() ? script : "if (window === window.top) { " + script + " }";
}

Window::Window(Shell& shell, const WindowSettings& settings, ICoreWebView2Environment* environment)
    : shell_(shell),
      label_(settings.label),
      hooks_(settings.hooks),
      first_address_(settings.address),
      initialization_script_(settings.initialization_script),
      background_(settings.background),
      width_(settings.width),
      height_(settings.height),
      min_width_(settings.min_width),
      min_height_(settings.min_height),
      environment_(Com<ICoreWebView2Environment>::share(environment)) {
  // The class has to exist before CreateWindowExW names it.
  register_window_class(&Window::procedure);
  brush_.reset(CreateSolidBrush(RGB(background_.red, background_.green, background_.blue)));
  window_.reset(CreateWindowExW(window_extended_style, main_window_class,
                                utf8_to_wide(settings.title).c_str(), window_style, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr));
  if (!window_) {
    throw std::runtime_error("the window cannot be made (error " + std::to_string(GetLastError()) + ")");
  }
  // Messages sent during CreateWindowExW find no pointer and get the default handling; from here
  // on they reach handle_message. The icons and the placement below already send such messages,
  // while controller_ is still null.
  SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  load_icons();
  // The window was created at a default size because its dpi and monitor are known only once it
  // exists; the wanted size is applied here, before it is shown.
  place_on_screen(width_, height_);
  ShowWindow(window_.get(), SW_SHOWNORMAL);
  UpdateWindow(window_.get());
  attach(environment, false);
}

void Window::attach(ICoreWebView2Environment* environment, bool recovering) {
  // Kept for as long as the webview, since answers to local requests are made with it.
  environment_ = Com<ICoreWebView2Environment>::share(environment);
  // Still recovering when the first attempt after the browser process's end failed.
  recovering_ = recovering_ || recovering;
  // This result says only whether the request was accepted. The controller, or the reason there is
  // none, arrives later in controller_created through the event loop.
  const HRESULT result = environment_->CreateCoreWebView2Controller(
      window_.get(), callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                              IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                         [this](HRESULT outcome, ICoreWebView2Controller* controller) {
                           controller_created(outcome, controller);
                         })
                         .get());
  if (FAILED(result)) throw std::runtime_error("the webview cannot be made (" + hresult_text(result) + ")");
}

// What was made in the environment before goes; requests waiting for it are of no use after.
void Window::detach() {
  // With ready_ false, requests that run from now on gather in waiting_ for the next webview
  // instead of using the released one.
  ready_ = false;
  webview_focused_ = false;
  waiting_.clear();
  navigations_.clear();
  user_marks_.clear();
  downloads_.reset();
  view_.reset();
  // Close shuts the webview down at once; releasing the reference alone would leave that to
  // whoever else still holds one.
  if (controller_) controller_->Close();
  controller_.reset();
}

void Window::close_webview() {
  // After WM_DESTROY the controller is already closed, and just the environment is left to release
  // here.
  if (open_) detach();
  environment_.reset();
}

Window::~Window() {
  open_ = false;
  // The window_ member destroys the window after this body. With the pointer cleared, the
  // resulting WM_DESTROY gets the default handling and neither enters a half-destroyed object nor
  // reports window_closed.
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  downloads_.reset();
  view_.reset();
  // The webview is closed while its parent window still exists.
  if (controller_) controller_->Close();
  controller_.reset();
}

void Window::load_icons() {
  const auto load = [](int metric) {
    int size = GetSystemMetrics(metric);
    // GetSystemMetrics returns 0 on failure, and LoadImageW would read a size of 0 as a request
    // for its own choice of size.
    if (size <= 0) size = 32;
    // Loaded without LR_SHARED, so the icon belongs to the caller and DestroyIcon in the deleter
    // is right for it. Adding that flag would make the deleter wrong.
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(application_icon),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  };
  icon_.reset(load(SM_CXICON));
  small_icon_.reset(load(SM_CXSMICON));
  // The window merely refers to the icon, so icon_ has to outlive its use there.
  if (icon_) SendMessageW(window_.get(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
  if (small_icon_) {
    SendMessageW(window_.get(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
  }
}

// A client area of `width` by `height` logical pixels, shrunk to the work area of the monitor
// Windows chose when larger (never below the minimum), centred there.
void Window::place_on_screen(int width, int height) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  // Without the monitor's work area there is nothing to centre in: the window keeps its position
  // and takes the wished size unshrunk.
  if (GetMonitorInfoW(MonitorFromWindow(window_.get(), MONITOR_DEFAULTTOPRIMARY), &monitor) == FALSE) {
    fit_client_area(width, height);
    return;
  }
  // Outer sizes in physical pixels, frame and menu bar included, because that is what has to fit
  // in the work area.
  const SIZE wished = outer_size(window_.get(), width, height);
  const SIZE minimum = outer_size(window_.get(), min_width_, min_height_);
  const RECT& work = monitor.rcWork;
  // The work area is passed as left, top, width and height: edges 0, 40, 1920, 1080 become 0, 40,
  // 1920, 1040. Left and top can be negative on a monitor beside the primary one.
  const Rectangle placed =
      place_window({wished.cx, wished.cy}, {minimum.cx, minimum.cy},
                   {work.left, work.top, work.right - work.left, work.bottom - work.top});
  SetWindowPos(window_.get(), nullptr, placed.left, placed.top, placed.width, placed.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::fit_client_area(int width, int height) {
  const SIZE size = outer_size(window_.get(), width, height);
  // SWP_NOMOVE makes Windows ignore the two zeros given as the position.
  SetWindowPos(window_.get(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::set_menu(HMENU menu) {
  RECT client{};
  // Measured before SetMenu, which shrinks the client area by the height of the bar. The result is
  // in physical pixels and is turned back into logical ones below: 1500 at 144 dpi gives 1000.
  GetClientRect(window_.get(), &client);
  const UINT dpi = GetDpiForWindow(window_.get());
  HMENU previous = GetMenu(window_.get());
  SetMenu(window_.get(), menu);
  // SetMenu does not destroy the menu it replaces, and once detached that menu is no longer
  // destroyed with the window.
  if (previous != nullptr) DestroyMenu(previous);
  // The bar takes its height from the window, not from the page: the client area stays, and the
  // taller window is placed again to fit the screen.
  place_on_screen(MulDiv(client.right, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi)),
                  MulDiv(client.bottom, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi)));
}

// --- The webview, once the engine has made it.

void Window::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  // The window may have closed while the engine was still making the controller.
  if (!open_) return;
  if (FAILED(result) || controller == nullptr) {
    // E_POINTER stands in when the engine reports success but hands over no controller, so that
    // the shell receives a failure code in both cases.
    shell_.webview_failed(*this, FAILED(result) ? result : E_POINTER);
    return;
  }
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.out())) || !view_) {
    shell_.fail("the webview cannot be reached");
  }

  // A runtime without this interface keeps the engine's default background.
  if (const auto controller2 = controller_.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    controller2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{background_.alpha, background_.red, background_.green, background_.blue});
  }
  // Done before the first navigation, because changed settings take effect with the next one.
  configure_settings();
  resize_webview();
  controller_->put_IsVisible(TRUE);

  ICoreWebView2* view = view_.get();
  listen<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* arguments) {
        try {
          navigation_starting(arguments);
        } catch (...) {
          arguments->put_Cancel(TRUE);  // a navigation that cannot be judged is refused
        }
      },
      &ICoreWebView2::add_NavigationStarting, view);
  listen<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* arguments) {
        navigation_completed(arguments);
      },
      &ICoreWebView2::add_NavigationCompleted, view);
  listen<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) {
        // Handled without a new webview: the engine opens nothing, whatever the hook does.
        arguments->put_Handled(TRUE);
        new_window_requested(arguments);
      },
      &ICoreWebView2::add_NewWindowRequested, view);
  listen<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* arguments) { process_failed(arguments); },
      &ICoreWebView2::add_ProcessFailed, view);

  const ShellConfiguration& configuration = shell_.configuration();
  if (!configuration.local_scheme.empty()) {
    // The engine raises WebResourceRequested only for addresses that match a filter, so the
    // handler below depends on this call. With no local scheme configured, neither is set up.
    add_local_origin_filter();
    listen<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* arguments) {
          const ShellConfiguration& own = shell_.configuration();
          answer_local_request(environment_.get(), arguments, own.local_scheme, own.local_host,
                               own.local_origin);
        },
        &ICoreWebView2::add_WebResourceRequested, view);
  }
  downloads_ = std::make_unique<Downloads>(shell_, hooks_, view);
  if (configuration.trusted_certificate) {
    // A certificate that cannot be trusted is reported to the shell as a failure and does not
    // leave the engine's callback as an exception.
    try {
      trust_certificate(view, *configuration.trusted_certificate, configuration.trusted_certificate_host);
    } catch (const std::exception& error) {
      shell_.fail(error.what());
    }
  }

  // Each add_ call below overwrites this token; it is never used to remove a handler.
  EventRegistrationToken token{};
  controller_->add_GotFocus(
      callback<ICoreWebView2FocusChangedEventHandler, IID_ICoreWebView2FocusChangedEventHandler>(
          [this](ICoreWebView2Controller*, IUnknown*) { webview_focused_ = true; })
          .get(),
      &token);
  controller_->add_LostFocus(
      callback<ICoreWebView2FocusChangedEventHandler, IID_ICoreWebView2FocusChangedEventHandler>(
          [this](ICoreWebView2Controller*, IUnknown*) { webview_focused_ = false; })
          .get(),
      &token);
  controller_->add_AcceleratorKeyPressed(
      callback<ICoreWebView2AcceleratorKeyPressedEventHandler,
               IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
          [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* arguments) {
            accelerator_key_pressed(arguments);
          })
          .get(),
      &token);

  // The first page loads once the bridge is in place for every document of the main frame.
  const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      utf8_to_wide(main_frame_only(initialization_script_)).c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this](HRESULT outcome,
                                                                                            LPCWSTR) {
        if (FAILED(outcome))
          shell_.fail("the page bridge cannot be installed (" + hresult_text(outcome) + ")");
        webview_ready();
      }).get());
  if (FAILED(added)) shell_.fail("the page bridge cannot be installed (" + hresult_text(added) + ")");
}

void Window::configure_settings() {
  Com<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.out())) || !settings) return;
  // The program keeps the zoom factor (Control and the wheel would change the engine's own),
  // and pages get no native object and no message channel.
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsWebMessageEnabled(FALSE);
  settings->put_AreDevToolsEnabled(shell_.configuration().developer_tools ? TRUE : FALSE);
  // The engine's own keys (Ctrl+P, Ctrl+F, F12, Ctrl+Shift+I...) do nothing, and a pinch does
  // not scale the page behind the program's zoom. Older runtimes lack these settings: they
  // keep the engine's defaults.
  if (const auto keys = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    // AcceleratorKeyPressed still arrives with these keys switched off, so the program's shortcuts
    // keep working.
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (const auto pinch = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
    pinch->put_IsPinchZoomEnabled(FALSE);
  }
}

// Requests from every frame and worker; older runtimes only have the call that the engine
// applies to the main frame and its same-origin frames.
void Window::add_local_origin_filter() {
  const std::wstring filter = local_origin_filter(shell_.configuration().local_host);
  // Falls through to the older call both when the interface is absent and when the newer call
  // fails.
  if (const auto view22 = view_.as<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
    if (SUCCEEDED(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
            filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL))) {
      return;
    }
  }
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

void Window::webview_ready() {
  // Runs once for each webview: ready_ stays true until detach. The window may also have closed
  // while the script was being installed.
  if (!open_ || ready_) return;
  ready_ = true;
  // Reset as it is read, so that a later webview counts as a recovery only if attach says so
  // again.
  if (std::exchange(recovering_, false)) {
    // The page comes back as after its own process's end: the start page, on its way back.
    if (hooks_.web_process_ended) hooks_.web_process_ended(shell_);
  } else {
    navigate_now(first_address_);
  }
  // Run in the order they were made, after the first navigation has been asked for. The list is
  // emptied before the loop, so a request that adds to waiting_ cannot disturb the iteration.
  for (auto& request : std::exchange(waiting_, {})) request(*this);
}

void Window::navigate_now(const std::string& address) {
  // Noted before Navigate, so that the NavigationStarting it causes finds the address and is not
  // taken for the user's.
  user_marks_.shell_navigates(address);
  view_->Navigate(utf8_to_wide(address).c_str());
}

void Window::resize_webview() {
  // WM_SIZE arrives before the engine has made the controller; controller_created calls this again
  // once there is one.
  if (!controller_) return;
  RECT client{};
  GetClientRect(window_.get(), &client);
  controller_->put_Bounds(client);
}

// --- Requests: queued to the event loop, they wait there for the webview.

void Window::when_ready(std::function<void(Window&)> request) {
  // Posted even when the webview is ready, so requests keep their order and the caller returns at
  // once. Whether the window is open and the webview ready is judged when the request runs, not
  // when it is made.
  shell_.post([this, request = std::move(request)]() mutable {
    if (!open_) return;
    if (ready_) {
      request(*this);
    } else {
      waiting_.push_back(std::move(request));
    }
  });
}

void Window::navigate(const std::string& address) {
  // The address is captured by value because the request outlives this call.
  when_ready([address](Window& window) { window.navigate_now(address); });
}

void Window::evaluate_script(const std::string& script) {
  when_ready([script](Window& window) {
    window.view_->ExecuteScript(
        utf8_to_wide(script).c_str(),
        callback<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>(
            [](HRESULT, LPCWSTR) {})
            .get());
  });
}

void Window::reload() {
  when_ready([](Window& window) { window.view_->Reload(); });
}

void Window::set_zoom(double factor) {
  when_ready([factor](Window& window) { window.controller_->put_ZoomFactor(factor); });
}

// The window itself needs no webview for these.
void Window::restore() {
  shell_.post([this] {
    // Only a minimized window is restored: SW_RESTORE would also bring a maximized one back to its
    // normal size.
    if (open_ && IsIconic(window_.get()) != FALSE) ShowWindow(window_.get(), SW_RESTORE);
  });
}

void Window::show() {
  shell_.post([this] {
    if (open_) ShowWindow(window_.get(), SW_SHOW);
  });
}

void Window::focus() {
  shell_.post([this] {
    if (!open_) return;
    // The window comes to the front first, then the keyboard focus moves into its webview. Before
    // there is a controller, the window alone is brought forward.
    SetForegroundWindow(window_.get());
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  });
}

void Window::edit(EditingCommand command) {
  // After the menu has closed and given the focus back, and once the webview has the focus.
  when_ready([command](Window& window) {
    // The engine reports the new focus through an event, so webview_focused_ may not be set when
    // this returns. Hence the second post, which checks the state afresh, since another window may
    // have come forward meanwhile.
    window.controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    window.shell_.post([&window, command] {
      if (window.open_ && window.ready_ &&
          editing_keys_reach_the_page(GetForegroundWindow(), window.window_.get(), window.webview_focused_)) {
        window.send_editing_keys(command);
      }
    });
  });
}

void Window::send_editing_keys(EditingCommand command) {
  {
    const auto key = static_cast<WORD>(editing_virtual_key(command));
    // Control down, key down, key up, Control up. Sending all four in one SendInput call keeps
    // other keyboard input from falling between them.
    INPUT inputs[4]{};
    for (INPUT& input : inputs) input.type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = VK_CONTROL;
    inputs[1].ki.wVk = key;
    inputs[2].ki.wVk = key;
    inputs[2].ki.dwFlags = KEYEVENTF_KEYUP;
    inputs[3].ki.wVk = VK_CONTROL;
    inputs[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, inputs, sizeof(INPUT));
  }
}

// --- The hooks. Addresses reach them as the engine serialized them.

void Window::navigation_starting(ICoreWebView2NavigationStartingEventArgs* arguments) {
  LPWSTR uri = nullptr;
  UINT64 id = 0;
  arguments->get_NavigationId(&id);
  if (FAILED(arguments->get_Uri(&uri))) {
    // Without its address the hook cannot judge the navigation, so it is cancelled.
    arguments->put_Cancel(TRUE);
    return;
  }
  const std::string address = take_co_string(uri);
  BOOL user_initiated = FALSE;
  BOOL redirected = FALSE;
  // A flag that cannot be read counts as false: not the user's, and not a redirect.
  if (FAILED(arguments->get_IsUserInitiated(&user_initiated))) user_initiated = FALSE;
  if (FAILED(arguments->get_IsRedirected(&redirected))) redirected = FALSE;
  // Called before the decision, so an address the shell asked for is used up even when the hook
  // then refuses it.
  const bool user = user_marks_.starting(id, address, user_initiated != FALSE, redirected != FALSE);
  // The event is the main frame's own: what goes to the system goes at once.
  switch (hooks_.navigation ? hooks_.navigation(address) : NavigationDecision::show) {
    case NavigationDecision::show:
      // A redirect reports again under the same id and overwrites the address, so the completion
      // knows the latest one. page_load hears of a start each time.
      navigations_[id] = address;
      if (hooks_.page_load) hooks_.page_load(shell_, *this, address, PageLoad::started, user);
      return;
    case NavigationDecision::hand_to_system:
      arguments->put_Cancel(TRUE);
      // An earlier report of this id may have been let through before a redirect led here; without
      // its entry, the completion is not reported as a load.
      navigations_.erase(id);
      user_marks_.ended(id);
      if (hooks_.hand_to_system) hooks_.hand_to_system(shell_, address);
      return;
    case NavigationDecision::refuse:
      arguments->put_Cancel(TRUE);
      navigations_.erase(id);
      user_marks_.ended(id);
      return;
  }
}

void Window::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* arguments) {
  UINT64 id = 0;
  arguments->get_NavigationId(&id);
  // Before the lookup below, so that the mark goes even when the navigation has no entry.
  user_marks_.ended(id);
  const auto navigation = navigations_.find(id);
  // Navigations refused or handed to the system have no entry, nor do those cleared after a
  // process failure: their completion goes unreported.
  if (navigation == navigations_.end()) return;
  std::string address = std::move(navigation->second);
  navigations_.erase(navigation);
  BOOL success = FALSE;
  arguments->get_IsSuccess(&success);
  // Stays unknown if the status cannot be read, so a failed load is then reported as finished and
  // not mistaken for a cancelled one.
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  arguments->get_WebErrorStatus(&status);
  // Replaced by another navigation, or stopped: nothing finished loading.
  if (success == FALSE && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return;
  if (success != FALSE) {
    LPWSTR source = nullptr;
    // A page can change its own address while loading, so the view's current one is preferred.
    // After a failed load the requested address is reported.
    if (SUCCEEDED(view_->get_Source(&source)) && source != nullptr) address = take_co_string(source);
  }
  if (hooks_.page_load) hooks_.page_load(shell_, *this, address, PageLoad::finished, false);
}

void Window::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* arguments) {
  LPWSTR uri = nullptr;
  // Nothing opens in this case either: the caller has already marked the request as handled.
  if (FAILED(arguments->get_Uri(&uri))) return;
  const std::string address = take_co_string(uri);
  // Unknown counts as nobody's: a pop-up goes nowhere rather than to the browser.
  BOOL user = FALSE;
  if (FAILED(arguments->get_IsUserInitiated(&user))) user = FALSE;
  // The hook's answer is ignored because the engine has already been told to open nothing.
  if (hooks_.new_window) static_cast<void>(hooks_.new_window(shell_, address, user != FALSE));
}

void Window::accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* arguments) {
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
  UINT key = 0;
  if (FAILED(arguments->get_KeyEventKind(&kind)) || FAILED(arguments->get_VirtualKey(&key))) return;
  // Keys pressed together with Alt arrive as system key downs. Releases are left to the engine, so
  // a shortcut acts once per press.
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
    return;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  // WasKeyDown marks the repeats of a held key. If the status cannot be read, the press counts as
  // a first one.
  const bool repeat = SUCCEEDED(arguments->get_PhysicalKeyStatus(&status)) && status.WasKeyDown != FALSE;
  // The program's shortcuts win over the page's and the engine's own keys.
  if (shell_.shortcut(pressed(key), repeat)) arguments->put_Handled(TRUE);
}

void Window::process_failed(ICoreWebView2ProcessFailedEventArgs* arguments) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  // A failure whose kind cannot be read is ignored, like those the engine recovers from.
  if (FAILED(arguments->get_ProcessFailedKind(&kind))) return;
  switch (engine_failure(kind)) {
    case EngineFailure::none:
      return;
    case EngineFailure::page_gone:
      // The page's process is gone and the page with it; the webview itself lives on.
      navigations_.clear();
      user_marks_.clear();
      if (hooks_.web_process_ended) hooks_.web_process_ended(shell_);
      return;
    case EngineFailure::engine_gone:
      // The webview is closed for good: a new one comes from a new environment. Released
      // after this event, whose arguments the engine still holds.
      shell_.post([this] {
        // The window may have closed between the event and this post.
        if (!open_) return;
        // The old webview goes before the shell hears of the loss, so that an attach made in
        // response finds the window without one.
        detach();
        shell_.engine_lost();
      });
      return;
  }
}

// --- Window messages.

LRESULT CALLBACK Window::procedure(HWND handle, UINT message, WPARAM w, LPARAM l) noexcept {
  auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
  // Null until the constructor has stored the pointer, and again once WM_DESTROY or the destructor
  // has cleared it.
  if (window == nullptr) return DefWindowProcW(handle, message, w, l);
  // This function is noexcept, so an exception that left it would end the program; 0 is the answer
  // given in its place.
  return or_fallback(LRESULT{0}, [&] { return window->handle_message(message, w, l); });
}

LRESULT Window::handle_message(UINT message, WPARAM w, LPARAM l) {
  HWND handle = window_.get();
  switch (message) {
    case WM_SIZE:
      resize_webview();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // The webview does not notice by itself that its parent has moved, and would place pop-ups
      // and dialogs by the old position.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_GETMINMAXINFO: {
      // Computed for each message, because the dpi and the menu bar both change the outer size
      // that belongs to the minimum client area.
      const SIZE minimum = outer_size(handle, min_width_, min_height_);
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      limits->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      // Windows suggests a rectangle scaled for the new dpi. Taking it over changes the size, and
      // the WM_SIZE that follows resizes the webview.
      SetWindowPos(handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(handle, &client);
      // Paints the page's background colour until the webview covers the area. Returning 1 tells
      // Windows that the erasing is done.
      FillRect(reinterpret_cast<HDC>(w), &client, brush_.get());
      return 1;
    }
    case WM_SETFOCUS:
      // The frame itself has no use for the keyboard, so the focus passes on to the webview.
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_QUERYENDSESSION:
      // Only consent: the session may still go on if another program objects. The shell acts on
      // WM_ENDSESSION.
      return TRUE;
    case WM_ENDSESSION:
      // A false w means that the end of the session was called off.
      if (w != FALSE) shell_.end_session();
      return 0;
    case WM_ACTIVATE:
      shell_.window_event(*this,
                          LOWORD(w) == WA_INACTIVE ? WindowEvent::focus_lost : WindowEvent::focus_gained);
      // The default handling has to follow: it gives an activated window the focus, which leads to
      // WM_SETFOCUS above.
      break;
    case WM_COMMAND:
      // A menu choice has a zero high word and no control handle. Accelerator tables send 1 there,
      // and controls pass their handle in l.
      if (HIWORD(w) == 0 && l == 0) {
        shell_.menu_command(*this, LOWORD(w));
        return 0;
      }
      break;
    case WM_DESTROY: {
      // Requests already posted check this flag when they run, and then do nothing.
      open_ = false;
      // Messages that follow during destruction, such as WM_NCDESTROY, get the default handling.
      SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
      static_cast<void>(window_.release());  // being destroyed
      if (controller_) controller_->Close();
      // Comes last: by now the webview is closed and the handle given up, and nothing of this
      // object is used afterwards.
      shell_.window_closed(*this);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(handle, message, w, l);
}

}  // namespace taluvex::platform::windows
