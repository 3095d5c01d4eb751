// Times a later launch of the application, from starting the second process to the running
// instance's window holding the focus, against starting and ending a GTK program that does
// nothing and a GIO program that ends at once, and against the window manager focusing the same
// window when a pager asks, the part of the time no launch can save. Needs an X display with an
// EWMH window manager and the application already running with its window open; the second
// process is given a launcher's startup id, as a desktop launch would, and must win the focus
// from a window the user was working in.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

Display* display = nullptr;
Window root = 0;
Atom active_window_atom = 0;
Window target = 0;
// The timestamp of the last activation request for the target window that some client (the
// application) sent to the window manager, which is what focus-stealing prevention judges.
std::optional<long> activation_request_time;

void handle(const XEvent& event) {
  if (event.type == ClientMessage && event.xclient.message_type == active_window_atom &&
      event.xclient.window == target) {
    activation_request_time = event.xclient.data.l[1];
  }
}

Window active_window() {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  Window result = 0;
  if (XGetWindowProperty(display, root, active_window_atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr) {
    if (count == 1) result = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return result;
}

std::string window_name(Window window) {
  char* name = nullptr;
  std::string result;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    result = name;
    XFree(name);
  }
  return result;
}

Window find_window_named(const std::string& wanted) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr) {
    auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long index = 0; index < count && found == 0; ++index) {
      if (window_name(windows[index]) == wanted) found = windows[index];
    }
    XFree(data);
  }
  return found;
}

void handle_pending_events() {
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
  }
}

// Waits until the window manager reports `window` active, or the deadline passes.
bool wait_until_active(Window window, Clock::time_point deadline) {
  while (active_window() != window) {
    handle_pending_events();
    if (active_window() == window) return true;
    if (Clock::now() > deadline) return false;
    usleep(200);
  }
  return true;
}

void request_activation(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = active_window_atom;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // a pager's request: not subject to focus-stealing rules
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

// The X server's current time, read from a property change on our own window.
Time server_time(Window own) {
  const Atom atom = XInternAtom(display, "TALUVEX_BENCH_TIME", False);
  XChangeProperty(display, own, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XFlush(display);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
    if (event.type == PropertyNotify && event.xproperty.window == own && event.xproperty.atom == atom)
      return event.xproperty.time;
  }
}

pid_t spawn(const std::string& program) {
  pid_t child = 0;
  char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0) return -1;
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Prints and returns the median; 0 for no value.
double report(const char* what, std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double median = values.size() % 2 == 1
                            ? values[values.size() / 2]
                            : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  std::printf("%-46s median %8.1f ms   min %8.1f ms   max %8.1f ms   (%zu runs)\n", what, median,
              values.front(), values.back(), values.size());
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s APPLICATION GTK_FLOOR_PROGRAM GIO_FLOOR_PROGRAM RUNS\n", argv[0]);
    return 2;
  }
  const std::string application = argv[1];
  const std::string gtk_floor_program = argv[2];
  const std::string gio_floor_program = argv[3];
  char* end_of_runs = nullptr;
  const long asked_runs = std::strtol(argv[4], &end_of_runs, 10);
  if (end_of_runs == argv[4] || *end_of_runs != '\0') {
    std::fprintf(stderr, "the number of runs is not a number: %s\n", argv[4]);
    return 2;
  }
  const int runs = static_cast<int>(std::clamp(asked_runs, 1L, 10000L));

  display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  root = XDefaultRootWindow(display);
  active_window_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  // Substructure notification also brings the clients' requests to the window manager.
  XSelectInput(display, root, PropertyChangeMask | SubstructureNotifyMask);

  target = find_window_named("Taluvex");
  if (target == 0) {
    std::fprintf(stderr, "the application's window (named Taluvex) is not open\n");
    return 1;
  }
  const Window own = XCreateSimpleWindow(display, root, 0, 0, 300, 200, 0, 0, 0);
  XStoreName(display, own, "second-launch-bench");
  XSelectInput(display, own, PropertyChangeMask);
  XMapWindow(display, own);
  XFlush(display);

  // One later launch with the running window either minimised or behind the window the user
  // was just working in (focus-stealing prevention protects that one): the launcher's
  // timestamp is what lets the running window come to the front.
  int failures = 0;
  const auto user_in_bench_window = [&](bool minimised) {
    if (minimised) XIconifyWindow(display, target, static_cast<int>(XDefaultScreen(display)));
    request_activation(own);
    // Not timed: a generous wait, as a loaded machine can take seconds to focus it.
    if (!wait_until_active(own, Clock::now() + std::chrono::seconds(15))) {
      std::fprintf(stderr, "the bench window did not get the focus\n");
      std::exit(1);  // NOLINT(concurrency-mt-unsafe): the benchmark runs on this one thread
    }
  };
  const auto second_launch = [&](bool minimised, int run, std::vector<double>& times) {
    user_in_bench_window(minimised);
    long user_time = static_cast<long>(server_time(own));
    XChangeProperty(display, own, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&user_time), 1);
    const Time launch_time = server_time(own);
    const std::string startup_id =
        "second-launch-bench-" + std::to_string(run) + "_TIME" + std::to_string(launch_time);
    activation_request_time.reset();
    // The child's startup id; the benchmark runs on this one thread.
    setenv("DESKTOP_STARTUP_ID", startup_id.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)

    const auto start = Clock::now();
    const pid_t child = spawn(application);
    const bool focused = child > 0 && wait_until_active(target, start + std::chrono::seconds(10));
    const auto end = Clock::now();
    const int status = child > 0 ? wait_for(child) : -1;
    unsetenv("DESKTOP_STARTUP_ID");  // NOLINT(concurrency-mt-unsafe)
    // The request may still be in the queue when the focus already moved.
    handle_pending_events();
    const bool launch_timestamp = activation_request_time == static_cast<long>(launch_time);
    if (!focused || status != 0 || !launch_timestamp) {
      ++failures;
      std::fprintf(stderr,
                   "run %d (%s): focused %s, second process status %d, activation requested with %s\n", run,
                   minimised ? "minimised" : "behind", focused ? "yes" : "no", status,
                   activation_request_time ? ("timestamp " + std::to_string(*activation_request_time)).c_str()
                                           : "no request");
      return;
    }
    times.push_back(milliseconds(end - start));
  };

  // The window manager's own part: the running window focused at a pager's request, which no
  // launch can go below.
  const auto pager_focus = [&](bool minimised, std::vector<double>& times) {
    user_in_bench_window(minimised);
    const auto start = Clock::now();
    request_activation(target);
    if (wait_until_active(target, start + std::chrono::seconds(10)))
      times.push_back(milliseconds(Clock::now() - start));
  };

  std::vector<double> from_minimised, from_behind, pager_minimised, pager_behind;
  for (int run = 0; run < runs; ++run) {
    second_launch(true, run, from_minimised);
    second_launch(false, run, from_behind);
    pager_focus(true, pager_minimised);
    pager_focus(false, pager_behind);
  }

  // The floors, alternating so that both see the same machine.
  std::vector<double> gtk_floor, gio_floor;
  for (int run = 0; run < runs; ++run) {
    for (const auto& [program, times] :
         {std::pair{&gtk_floor_program, &gtk_floor}, std::pair{&gio_floor_program, &gio_floor}}) {
      const auto start = Clock::now();
      const pid_t child = spawn(*program);
      const int status = child > 0 ? wait_for(child) : -1;
      const auto end = Clock::now();
      if (status != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", program->c_str(), status);
        return 1;
      }
      times->push_back(milliseconds(end - start));
    }
  }

  const double minimised = report("second launch -> minimised window focused", from_minimised);
  const double behind = report("second launch -> window behind focused", from_behind);
  const double wm_minimised = report("pager's request -> minimised window focused", pager_minimised);
  const double wm_behind = report("pager's request -> window behind focused", pager_behind);
  report("GTK program that does nothing: launch -> exit", gtk_floor);
  const double floor = report("GIO program: launch -> exit", gio_floor);
  if (floor > 0 && !from_minimised.empty() && !from_behind.empty()) {
    std::printf("second launch / GIO program: minimised %.2fx, behind %.2fx\n", minimised / floor,
                behind / floor);
    std::printf("(second launch - pager's request) / GIO program: minimised %.2fx, behind %.2fx\n",
                (minimised - wm_minimised) / floor, (behind - wm_behind) / floor);
  }
  if (failures > 0) std::printf("%d of %d second launches failed\n", failures, 2 * runs);
  XCloseDisplay(display);
  return failures == 0 ? 0 : 1;
}
