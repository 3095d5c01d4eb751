// Stands for the application in the start-up scenarios until the portable core builds for
// Windows: the Win32 shell started as the program starts it, with the same failure report.
#include <cstdio>
#include <string>

#include "platform/windows/shell.hpp"

int main() {
  using namespace taluvex::platform;
  ShellConfiguration configuration;
  configuration.identifier = "com.taluvex.desktop";
  configuration.start_failure = [](const std::string& error) {
    std::fprintf(stderr, "Taluvex n'a pas pu démarrer: %s\n", error.c_str());
  };
  configuration.setup = [](Application& application) {
    WindowSettings settings;
    settings.label = "main";
    settings.title = "Taluvex";
    settings.address = "about:blank";
    application.create_window(settings);
  };
  return windows::run(std::move(configuration));
}
